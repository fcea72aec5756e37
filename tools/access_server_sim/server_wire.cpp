/*
 * Builds and checks the tunnel's messages: outer headers, the challenge and its MD5-based answer,
 * data headers with key slot and counter, and ChaCha20-Poly1305 sealing of payloads. A Sealer
 * picks the cipher once, and each seal or open then sets only the key and nonce and works in place
 * on the buffer.
 */
#include "tools/access_server_sim/server_wire.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace mirel::sim::wire {
namespace {

constexpr std::size_t kSlotOffset = 24;
constexpr std::size_t kCounterOffset = 28;
constexpr std::size_t kNonceSize = 12;

// Writes the low `bytes` bytes of value, most significant first: storeBig(out, 0x010203, 3) gives
// 01 02 03.
void storeBig(std::uint8_t* out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

std::uint64_t loadBig(const std::uint8_t* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | in[i];
    return value;
}

// The first four bytes stay zero and the counter fills bytes 4-11 least significant first, so
// counter 1 puts a 1 at byte 4.
std::array<std::uint8_t, kNonceSize> nonce(std::uint64_t counter) {
    std::array<std::uint8_t, kNonceSize> out{};
    for (std::size_t i = 4; i < kNonceSize; ++i) {
        out[i] = static_cast<std::uint8_t>(counter);
        counter >>= 8;
    }
    return out;
}

}  // namespace

void writeHeader(std::uint8_t* out, MessageType type, std::uint32_t tunnelId) {
    std::memset(out, 0, kHeaderSize);
    out[0] = type;
    // Only 24 bits of the id fit: an id of 0x01000005 is written as 00 00 05.
    storeBig(out + 1, tunnelId & 0xffffffu, 3);
}

bool headerIs(std::span<const std::uint8_t> datagram, MessageType type, std::uint32_t tunnelId) {
    if (datagram.size() < kHeaderSize)
        return false;
    std::uint8_t expected[kHeaderSize];
    writeHeader(expected, type, tunnelId);
    // Comparing against a freshly written header checks the type, the id and the zero FEC bytes in
    // one step.
    return std::memcmp(datagram.data(), expected, kHeaderSize) == 0;
}

std::array<std::uint8_t, kChallengeSize> challenge(std::uint32_t tunnelId,
                                                   const ChallengeBody& body) {
    std::array<std::uint8_t, kChallengeSize> out;
    writeHeader(out.data(), kChallenge, tunnelId);
    std::copy(body.begin(), body.end(), out.begin() + kHeaderSize);
    return out;
}

bool isAnswer(std::span<const std::uint8_t> datagram, std::uint32_t tunnelId,
              const ChallengeBody& sent, std::string_view challengeKey) {
    if (datagram.size() != kAnswerSize || !headerIs(datagram, kAnswer, tunnelId))
        return false;
    ChallengeBody answered = sent;
    // The expected answer is the sent body with its counter at bytes 1-4 raised by one, so
    // 0xffffffff wraps to 0.
    storeBig(answered.data() + 1, (loadBig(sent.data() + 1, 4) + 1) & 0xffffffffu, 4);
    if (!std::equal(answered.begin(), answered.end(), datagram.begin() + kHeaderSize))
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // The digest covers the answered body and then the key text; if any OpenSSL step fails, the
    // answer is rejected, and the context is freed either way.
    const bool hashed = md && EVP_DigestInit_ex(md, EVP_md5(), nullptr) == 1 &&
                        EVP_DigestUpdate(md, answered.data(), answered.size()) == 1 &&
                        EVP_DigestUpdate(md, challengeKey.data(), challengeKey.size()) == 1 &&
                        EVP_DigestFinal_ex(md, digest, &digestSize) == 1;
    EVP_MD_CTX_free(md);
    return hashed && digestSize == 16 &&
           std::memcmp(datagram.data() + kChallengeSize, digest, 16) == 0;
}

std::optional<Key> keyFromString(std::string_view text) {
    if (text.size() != kKeySize)
        return std::nullopt;
    Key key;
    std::memcpy(key.data(), text.data(), kKeySize);
    return key;
}

void writeDataHeader(std::uint8_t* out, std::uint32_t tunnelId, std::uint8_t slot,
                     std::uint64_t counter) {
    writeHeader(out, kData, tunnelId);
    out[kHeaderSize] = kInnerTypeData;
    out[21] = out[22] = out[23] = 0;
    out[kSlotOffset] = slot;
    storeBig(out + 25, tunnelId & 0xffffffu, 3);
    storeBig(out + kCounterOffset, counter, 8);
}

std::uint8_t slotOf(const std::uint8_t* message) {
    return message[kSlotOffset];
}

std::uint64_t counterOf(const std::uint8_t* message) {
    return loadBig(message + kCounterOffset, 8);
}

std::size_t ipv4Length(const std::uint8_t* packet, std::size_t length) {
    if (length < 20 || (packet[0] >> 4) != 4)
        return length;
    // Bytes 2-3 hold the IPv4 total length; the result is never more than length, so a padded
    // 1400-byte read of a 60-byte packet gives 60.
    return std::min<std::size_t>(length, loadBig(packet + 2, 2));
}

Sealer::Sealer() : ctx_(EVP_CIPHER_CTX_new()) {
    // The cipher is set once: naming it on every call costs a provider look-up
    // per datagram, more than the sealing.
    if (!ctx_ ||
        EVP_CipherInit_ex(ctx_, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, 1) != 1) {
        EVP_CIPHER_CTX_free(ctx_);
        // A failed context is reported as bad_alloc, so no Sealer exists without its cipher.
        throw std::bad_alloc();
    }
}

Sealer::~Sealer() {
    EVP_CIPHER_CTX_free(ctx_);
}

bool Sealer::seal(const Key& key, std::uint64_t counter, std::uint8_t* data, std::size_t length) {
    const auto iv = nonce(counter);
    int written = 0;
    // The tag is written right after the ciphertext, at data + length; any failing step makes the
    // call return false.
    return EVP_EncryptInit_ex(ctx_, nullptr, nullptr, key.data(), iv.data()) == 1 &&
           EVP_EncryptUpdate(ctx_, data, &written, data, static_cast<int>(length)) == 1 &&
           EVP_EncryptFinal_ex(ctx_, data + written, &written) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, kTagSize, data + length) == 1;
}

bool Sealer::open(const Key& key, std::uint64_t counter, std::uint8_t* data, std::size_t length) {
    // A message shorter than the tag cannot verify, and payload would wrap below zero.
    if (length < kTagSize)
        return false;
    const std::size_t payload = length - kTagSize;
    const auto iv = nonce(counter);
    int written = 0;
    // The expected tag is set before decrypting, so DecryptFinal_ex fails, and the call returns
    // false, when the tag does not match.
    return EVP_DecryptInit_ex(ctx_, nullptr, nullptr, key.data(), iv.data()) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, kTagSize, data + payload) == 1 &&
           EVP_DecryptUpdate(ctx_, data, &written, data, static_cast<int>(payload)) == 1 &&
           EVP_DecryptFinal_ex(ctx_, data + written, &written) == 1;
}

}  // namespace mirel::sim::wire
