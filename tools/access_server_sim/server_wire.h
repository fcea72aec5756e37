#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// The access server's side of the UDP tunnel's wire format, written from the
// protocol and kept apart from the client's code on purpose: the end-to-end
// tests then compare two independent readings of the format, so a wrong byte on
// either side fails them instead of passing on both.
namespace mirel::sim::wire {

inline constexpr std::size_t kHeaderSize = 20;         // type byte, 24-bit id, 16 FEC bytes
inline constexpr std::size_t kChallengeBodySize = 11;  // at offsets 20-30
inline constexpr std::size_t kChallengeSize = kHeaderSize + kChallengeBodySize;
inline constexpr std::size_t kAnswerSize = kChallengeSize + 16;  // body, then MD5 digest
inline constexpr std::size_t kDataHeaderSize = 36;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kMinDataSize = kDataHeaderSize + kTagSize;
inline constexpr std::size_t kDatagramSize = 1700;
inline constexpr std::size_t kMaxPacketSize = kDatagramSize - kMinDataSize;
inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kKeySlots = 256;
inline constexpr std::uint8_t kInnerTypeData = 4;  // byte 20 of every data message

enum MessageType : std::uint8_t {
    kOnline = 2,
    kChallenge = 3,
    kAnswer = 4,
    kOk = 5,
    kData = 8,
};

using Key = std::array<std::uint8_t, kKeySize>;
using ChallengeBody = std::array<std::uint8_t, kChallengeBodySize>;

// The low five bits of byte 0; the three protocol bits above them are ignored.
inline std::uint8_t typeOf(const std::uint8_t* datagram) {
    return datagram[0] & 0x1f;
}

// Writes the 20-byte outer header: protocol 0, `type`, the low 24 bits of
// `tunnelId` most significant first, and 16 zero FEC bytes.
void writeHeader(std::uint8_t* out, MessageType type, std::uint32_t tunnelId);

// True when `datagram` starts with exactly the header a well-behaved client
// writes for `type` (protocol 0, the tunnel's id, zero FEC bytes).
bool headerIs(std::span<const std::uint8_t> datagram, MessageType type, std::uint32_t tunnelId);

// The 31-byte challenge carrying `body`.
std::array<std::uint8_t, kChallengeSize> challenge(std::uint32_t tunnelId,
                                                   const ChallengeBody& body);

// True when `datagram` is the one correct answer to a challenge with `sent`
// as its body: 47 bytes, our header of type 4, the body with its big-endian
// counter (bytes 1-4) one higher, and the MD5 of that answered body followed
// by the challenge key text.
bool isAnswer(std::span<const std::uint8_t> datagram, std::uint32_t tunnelId,
              const ChallengeBody& sent, std::string_view challengeKey);

// A slot's key: the raw bytes of its key string, which must be 32 bytes.
std::optional<Key> keyFromString(std::string_view text);

// Writes the 36-byte data header: outer header of type 8, inner type 4, zero
// reserved bytes, `slot`, the id again and `counter`, both big-endian.
void writeDataHeader(std::uint8_t* out, std::uint32_t tunnelId, std::uint8_t slot,
                     std::uint64_t counter);

// The key slot (byte 24) and the 64-bit big-endian counter (bytes 28-35) of a
// data message. REQUIRES: at least kDataHeaderSize bytes.
std::uint8_t slotOf(const std::uint8_t* message);
std::uint64_t counterOf(const std::uint8_t* message);

// Data messages carry no padding of ours, but the client pads what it sends:
// the IPv4 total length says where the packet ends. Returns `length` itself
// for anything that is not a plausible IPv4 header.
std::size_t ipv4Length(const std::uint8_t* packet, std::size_t length);

// ChaCha20-Poly1305 over one data message's payload, through OpenSSL: no
// additional data, the nonce is four zero bytes then the counter little-endian.
// One per task: not thread-safe.
class Sealer {
  public:
    Sealer();
    ~Sealer();
    Sealer(const Sealer&) = delete;
    Sealer& operator=(const Sealer&) = delete;

    // Encrypts data[0, length) in place and appends the 16-byte tag.
    // REQUIRES: room for length + 16 bytes.
    bool seal(const Key& key, std::uint64_t counter, std::uint8_t* data, std::size_t length);
    // Decrypts in place; `length` includes the tag. False when it does not verify.
    bool open(const Key& key, std::uint64_t counter, std::uint8_t* data, std::size_t length);

  private:
    EVP_CIPHER_CTX* ctx_;
};

}  // namespace mirel::sim::wire
