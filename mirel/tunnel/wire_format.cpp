/*
 * Builds and reads the byte layouts of the tunnel protocol. buildZantivpnHeader packs an id, a
 * type and a protocol into the outer header, and serialize writes that header out. The online,
 * challenge-answer and data-header builders each start from this header and add their own bytes
 * after byte 20. parseZantivpnHeader undoes the packing. The data counter is stored big-endian at
 * byte 28, but nonceForCounter lays the same counter out little-endian.
 */
#include "mirel/tunnel/wire_format.h"

#include <algorithm>
#include <cstring>

#include "mirel/base/digest.h"

namespace mirel {

void zantivpnHeader::serialize(std::span<std::uint8_t> out) const {
    out[0] = ProtocolAndFlag;
    std::copy(ZantivpnId.begin(), ZantivpnId.end(), out.begin() + 1);
    std::copy(FecOption.begin(), FecOption.end(), out.begin() + 4);
}

std::array<std::uint8_t, kZantivpnHeaderSize> zantivpnHeader::bytes() const {
    std::array<std::uint8_t, kZantivpnHeaderSize> out{};
    serialize(out);
    return out;
}

zantivpnHeader buildZantivpnHeader(std::uint32_t id, std::uint32_t type, std::uint32_t protocol) {
    zantivpnHeader header;
    // The protocol takes the top three bits and the type the low five; protocol bits above the
    // third and type bits above the fifth are dropped. Example: protocol 0 and type 8 give byte
    // 0x08.
    header.ProtocolAndFlag = static_cast<std::uint8_t>((protocol << 5) | (type & 31));
    // Only the low 24 bits of the id are kept, most significant byte first, so id 0x012345 becomes
    // 01 23 45; FecOption stays all zero.
    header.ZantivpnId = {static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 8),
                         static_cast<std::uint8_t>(id)};
    return header;
}

parsedZantivpnHeader parseZantivpnHeader(std::span<const std::uint8_t> header) {
    parsedZantivpnHeader parsed;
    // Reverses buildZantivpnHeader, so any id above 24 bits comes back truncated.
    parsed.id = (std::uint32_t{header[1]} << 16) | (std::uint32_t{header[2]} << 8) | header[3];
    parsed.type = header[0] & 31u;
    parsed.protocol = header[0] >> 5;
    return parsed;
}

std::array<std::uint8_t, kZantivpnHeaderSize> buildOnlineMessage(std::uint32_t id) {
    return buildZantivpnHeader(id, msgTypeOnline, 0).bytes();
}

std::array<std::uint8_t, kChallengeAckSize> buildChallengeAck(
    std::uint32_t id, std::span<const std::uint8_t, kChallengeBodySize> body,
    std::string_view challengeKey) {
    std::array<std::uint8_t, kChallengeAckSize> out{};
    buildZantivpnHeader(id, msgTypeChallengeAck, 0).serialize(out);
    std::uint8_t* answered = out.data() + kZantivpnHeaderSize;
    std::memcpy(answered, body.data(), kChallengeBodySize);
    // The four bytes after the body's first byte are read as a big-endian value and increased by
    // one, so 00 00 00 05 becomes 00 00 00 06.
    storeBe32(answered + 1, loadBe32(answered + 1) + 1);  // wraps modulo 2^32

    Md5 digest;
    digest.update(answered, kChallengeBodySize);
    digest.update(challengeKey.data(), challengeKey.size());
    // The digest covers the already increased body and then the key, and is written right after
    // the body, at byte 31.
    if (!digest.finish(answered + kChallengeBodySize))
        std::memset(answered + kChallengeBodySize, 0, 16);  // only if MD5 is unavailable
    return out;
}

void writeDataHeader(std::span<std::uint8_t> out, std::uint32_t id, std::uint8_t keyIndex,
                     std::uint64_t counter) {
    buildZantivpnHeader(id, msgTypeData, 0).serialize(out);
    // Bytes 20 to 27 form the inner header: its type, three zero bytes, the key index, then the
    // low 24 bits of the id again.
    out[20] = kInnerTypeData;
    out[21] = out[22] = out[23] = 0;
    out[24] = keyIndex;
    out[25] = static_cast<std::uint8_t>(id >> 16);
    out[26] = static_cast<std::uint8_t>(id >> 8);
    out[27] = static_cast<std::uint8_t>(id);
    // The counter is stored big-endian, while the nonce built from the same counter is
    // little-endian.
    storeBe64(out.data() + kCounterOffset, counter);
}

std::uint64_t readDataCounter(std::span<const std::uint8_t> message) {
    return loadBe64(message.data() + kCounterOffset);
}

std::array<std::uint8_t, 12> nonceForCounter(std::uint64_t counter) {
    std::array<std::uint8_t, 12> nonce{};
    writeNonce(nonce, counter);
    return nonce;
}

}  // namespace mirel
