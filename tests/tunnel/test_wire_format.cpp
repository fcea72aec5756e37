/*
 * Checks the bytes built by the wire-format helpers against fixed hex strings: the online message,
 * the header byte joining protocol and type, the challenge answer, padding to the MTU, the nonce
 * and the data header. hex turns bytes into lowercase hex so each expectation reads as one string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mirel/tunnel/wire_format.h"

namespace mirel {
namespace {

std::string hex(const std::uint8_t* data, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        // High nibble first: byte 0x45 gives "45".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}
template <typename C>
std::string hex(const C& c) {
    return hex(c.data(), c.size());
}

TEST(WireFormat, OnlineMessageCarriesLow24BitsOfId) {
    // Twenty bytes: 0x02, the id's three bytes high first, then 16 zero bytes; 0xAB123456 loses
    // its top byte and yields the same message.
    EXPECT_EQ(hex(buildOnlineMessage(0x123456)), "02123456" + std::string(32, '0'));
    EXPECT_EQ(hex(buildOnlineMessage(0xAB123456)), "02123456" + std::string(32, '0'));
}

TEST(WireFormat, HeaderBuildAndParse) {
    // Protocol 2 shifted to bit 5 gives 0x40, or-ed with type 5 gives 0x45; parsing must return
    // id, type and protocol unchanged, and type 0x28 keeps only its low five bits, 0x08.
    const auto header = buildZantivpnHeader(0x010203, 5, 2).bytes();
    EXPECT_EQ(header[0], 0x45);  // protocol 2 in bits 7-5, type 5
    const auto parsed = parseZantivpnHeader(header);
    EXPECT_EQ(parsed.id, 0x010203u);
    EXPECT_EQ(parsed.type, 5u);
    EXPECT_EQ(parsed.protocol, 2u);
    // Type is masked to five bits.
    EXPECT_EQ(buildZantivpnHeader(0, 0x28, 0).ProtocolAndFlag, 0x08);
}

TEST(WireFormat, ChallengeAnswerIncrementsCounterAndDigestsAnsweredBody) {
    struct Case {
        std::array<std::uint8_t, 11> body;
        std::string answeredBody;
        std::string digest;  // MD5(answered body || key), computed independently
    };
    const std::string key = "0123456789abcdef";
    // The counter is bytes 1 to 4, big-endian: 00000007 becomes 00000008, and ffffffff wraps to
    // 00000000 without touching byte 0, 0xaa.
    const Case cases[] = {
        {{0, 0, 0, 0, 7, 1, 2, 3, 4, 5, 6},
         "0000000008010203040506",
         "2e8d398d95f5c53e490a8386de02e6e2"},
        {{0xaa, 0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4, 5, 6},
         "aa00000000010203040506",
         "b063667fb628e89e6a1d90f9cae70f48"},
    };
    for (const auto& c : cases) {
        const auto ack = buildChallengeAck(0x123456, c.body, key);
        // 47 bytes: a 20-byte header starting 0x04, the 11-byte answered body at offset 20 and the
        // 16-byte digest at offset 31.
        ASSERT_EQ(ack.size(), 47u);
        EXPECT_EQ(hex(ack.data(), 20), "04123456" + std::string(32, '0'));
        EXPECT_EQ(hex(ack.data() + 20, 11), c.answeredBody);
        EXPECT_EQ(hex(ack.data() + 31, 16), c.digest);
    }
}

TEST(WireFormat, PaddingAtMtu1340) {
    struct Case {
        std::size_t length, padded;
    };
    // Lengths round up to a multiple of 16 but not past the MTU: 84 gives 96, 1 gives 16, 1335
    // would give 1344 and is capped at 1340; lengths above 1340, and zero, stay as they are.
    for (const Case c : {Case{84, 96}, Case{96, 96}, Case{1335, 1340}, Case{1340, 1340},
                         Case{1, 16}, Case{1341, 1341}, Case{1648, 1648}, Case{0, 0}}) {
        EXPECT_EQ(paddedPacketSize(c.length, 1340), c.padded) << c.length;
    }
}

TEST(WireFormat, NonceAndDataHeader) {
    // The counter sits little-endian at bytes 4 to 11 of the 12-byte nonce, after four zero bytes.
    EXPECT_EQ(hex(nonceForCounter(5)), "000000000500000000000000");
    EXPECT_EQ(hex(nonceForCounter(1)), "000000000100000000000000");
    std::array<std::uint8_t, 36> header;
    // Filling with 0xee shows that all 36 bytes are written, the zeros included.
    header.fill(0xee);
    writeDataHeader(header, 0x123456, 9, 0x0102030405060708ull);
    // 0x08 and the id, 16 zero bytes, 04000000, key index 9 with the id, then the counter
    // big-endian, unlike its little-endian place in the nonce; readDataCounter reads it back.
    EXPECT_EQ(hex(header),
              "08123456" + std::string(32, '0') + "04000000" + "09123456" + "0102030405060708");
    EXPECT_EQ(readDataCounter(header), 0x0102030405060708ull);
}

}  // namespace
}  // namespace mirel
