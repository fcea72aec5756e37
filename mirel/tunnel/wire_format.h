#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "mirel/base/bytes.h"

// Byte layout of the UDP tunnel protocol spoken with the access server: the
// 20-byte outer header, the bring-up messages (online, challenge, answer, ok)
// and the data message (36-byte header, sealed packet, 16-byte tag).
namespace mirel {

inline constexpr std::size_t kZantivpnHeaderSize = 20;
inline constexpr std::size_t kMessageHeaderSize = 36;  // outer + inner header of a data message
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kMinDataMessageSize = kMessageHeaderSize + kTagSize;  // 52
inline constexpr std::size_t kMessageBufferSize = 1700;
// Largest IP packet the tun reader accepts: what fits a buffer with header and tag.
inline constexpr std::size_t kMaxPacketSize = kMessageBufferSize - kMessageHeaderSize - kTagSize;
inline constexpr std::size_t kChallengeBodySize = 11;
inline constexpr std::size_t kChallengeMessageMinSize = kZantivpnHeaderSize + kChallengeBodySize;
inline constexpr std::size_t kChallengeAckSize = kZantivpnHeaderSize + kChallengeBodySize + 16;
inline constexpr std::uint8_t kInnerTypeData = 4;
inline constexpr std::size_t kKeyIndexOffset = 24;
inline constexpr std::size_t kCounterOffset = 28;
inline constexpr int kDefaultTunnelMtu = 1420;

enum : std::uint32_t {
    msgTypeOnline = 2,
    msgTypeChallenge = 3,
    msgTypeChallengeAck = 4,
    msgTypeOk = 5,
    msgTypeData = 8,
};

// The 20-byte outer header, serialised in field order.
struct zantivpnHeader {
    std::uint8_t ProtocolAndFlag = 0;
    std::array<std::uint8_t, 3> ZantivpnId{};
    std::array<std::uint8_t, 16> FecOption{};

    // Writes the 20 bytes to `out`. REQUIRES: out.size() >= 20.
    void serialize(std::span<std::uint8_t> out) const;
    std::array<std::uint8_t, kZantivpnHeaderSize> bytes() const;
};

struct parsedZantivpnHeader {
    std::uint32_t id = 0;
    std::uint32_t type = 0;
    std::uint32_t protocol = 0;
};

zantivpnHeader buildZantivpnHeader(std::uint32_t id, std::uint32_t type, std::uint32_t protocol);
// REQUIRES: header.size() >= 20.
parsedZantivpnHeader parseZantivpnHeader(std::span<const std::uint8_t> header);

// The 20-byte online message.
std::array<std::uint8_t, kZantivpnHeaderSize> buildOnlineMessage(std::uint32_t id);

// The 47-byte answer to a challenge body: the body with its counter increased by
// one, then MD5(answered body || key).
std::array<std::uint8_t, kChallengeAckSize> buildChallengeAck(
    std::uint32_t id, std::span<const std::uint8_t, kChallengeBodySize> body,
    std::string_view challengeKey);

// Writes bytes 0-35 of a data message except the reserved bytes 21-23, which
// are zeroed. REQUIRES: out.size() >= 36.
void writeDataHeader(std::span<std::uint8_t> out, std::uint32_t id, std::uint8_t keyIndex,
                     std::uint64_t counter);
// The counter of a data message, bytes 28-35 big-endian. REQUIRES: size >= 36.
std::uint64_t readDataCounter(std::span<const std::uint8_t> message);

// The 12-byte nonce for a counter: four zero bytes, then the counter little-endian.
std::array<std::uint8_t, 12> nonceForCounter(std::uint64_t counter);
inline void writeNonce(std::span<std::uint8_t, 12> nonce, std::uint64_t counter) {
    nonce[0] = nonce[1] = nonce[2] = nonce[3] = 0;
    for (std::size_t i = 0; i < 8; ++i)
        nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
}

// Length of a packet of `length` bytes once padded for tunnel MTU `mtu`.
// REQUIRES: mtu > 0.
inline std::size_t paddedPacketSize(std::size_t length, std::size_t mtu) {
    const std::size_t last = length % mtu;
    std::size_t padded = (last + 15) & ~std::size_t{15};
    if (padded > mtu)
        padded = mtu;
    return length < padded ? padded : length;
}

}  // namespace mirel
