// The access-server simulator's wire bytes against the protocol's own examples
// and vectors made outside this code base (MD5 and ChaCha20-Poly1305 computed
// by an unrelated library), so the simulator and the client cannot agree on
// a wrong byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/access_server_sim/server_wire.h"

namespace mirel::sim::wire {
namespace {

// Reads pairs of hex digits into bytes; a trailing odd digit is dropped because the loop needs two
// characters left.
std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Lower-case hex, high nibble first, so that expected strings compare character for character.
std::string toHex(const std::uint8_t* data, std::size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Thirty-two zero hex digits, the sixteen zero bytes that follow the four type-and-id bytes in
// every header these tests build, making a header 20 bytes.
const std::string kZeroFec(32, '0');

// The first byte is the type and the next three are the id's low 24 bits, most significant first:
// 0xab123456 is written as 12 34 56. headerIs still accepts that header for the full id, so it
// compares only those 24 bits.
TEST(ServerWire, HeadersCarryTheTypeAndTheLow24BitsOfTheId) {
    struct Case {
        MessageType type;
        std::uint32_t id;
        std::string hex;
    } cases[] = {
        {kOnline, 0x123456, "02123456" + kZeroFec},
        {kChallenge, 0xab123456, "03123456" + kZeroFec},
        {kOk, 0, "05000000" + kZeroFec},
        {kData, 0xffffff, "08ffffff" + kZeroFec},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        std::uint8_t header[kHeaderSize];
        writeHeader(header, c.type, c.id);
        EXPECT_EQ(toHex(header, kHeaderSize), c.hex);
        EXPECT_TRUE(headerIs(std::span(header, kHeaderSize), c.type, c.id));
    }
    // Protocol bits above the type are ignored on receive.
    const std::uint8_t ok[kHeaderSize] = {0x45};
    // typeOf reads 0x45 as kOk, whose written byte is 05.
    EXPECT_EQ(typeOf(ok), kOk);
}

// Flipping one bit in any byte, the zero tail included, must fail the check, and a buffer one byte
// short is refused.
TEST(ServerWire, HeaderCheckRefusesEveryWrongByte) {
    std::uint8_t good[kHeaderSize];
    writeHeader(good, kOnline, 0x123456);
    for (std::size_t i = 0; i < kHeaderSize; ++i) {
        SCOPED_TRACE(i);
        std::uint8_t bad[kHeaderSize];
        std::copy(std::begin(good), std::end(good), bad);
        bad[i] ^= 0x20;
        EXPECT_FALSE(headerIs(std::span(bad, kHeaderSize), kOnline, 0x123456));
    }
    EXPECT_FALSE(headerIs(std::span(good, kHeaderSize - 1), kOnline, 0x123456));
}

// Shared challenge for id 0x123456. The expected answer is a type 04 header, then the body with
// its counter raised to 8, then a sixteen-byte digest.
class ChallengeAnswer : public ::testing::Test {
  protected:
    // Body counter 7 is answered with 8; MD5 of the answered body and the key
    // text "0123456789abcdef", computed elsewhere.
    const ChallengeBody sent{0, 0, 0, 0, 7, 1, 2, 3, 4, 5, 6};
    const std::string key = "0123456789abcdef";
    std::vector<std::uint8_t> answer = fromHex("04123456" + kZeroFec + "0000000008010203040506" +
                                               "2e8d398d95f5c53e490a8386de02e6e2");
};

TEST_F(ChallengeAnswer, TheChallengeCarriesTheBodyBehindItsHeader) {
    // The challenge is the type 03 header for the id, followed by the eleven body bytes exactly as
    // given.
    EXPECT_EQ(toHex(challenge(0x123456, sent).data(), kChallengeSize),
              "03123456" + kZeroFec + "0000000007010203040506");
}

TEST_F(ChallengeAnswer, OnlyTheExactAnswerPasses) {
    // Header, body and digest make 20 + 11 + 16 = 47 bytes.
    ASSERT_EQ(answer.size(), kAnswerSize);
    EXPECT_TRUE(isAnswer(answer, 0x123456, sent, key));
    // The key takes part as text, so changing one letter's case changes the digest.
    EXPECT_FALSE(isAnswer(answer, 0x123456, sent, "0123456789abcdeF"));
    // Another id changes the header's id bytes, which the check compares.
    EXPECT_FALSE(isAnswer(answer, 0x654321, sent, key));
    for (std::size_t i = 0; i < answer.size(); ++i) {
        SCOPED_TRACE(i);
        auto bad = answer;
        // A single flipped bit anywhere, in header, body or digest, must be refused.
        bad[i] ^= 0x01;
        EXPECT_FALSE(isAnswer(bad, 0x123456, sent, key));
    }
    auto longer = answer;
    longer.push_back(0);
    // The length must match exactly: one extra byte or one missing byte is refused even though the
    // leading bytes agree.
    EXPECT_FALSE(isAnswer(longer, 0x123456, sent, key));
    EXPECT_FALSE(isAnswer(std::span(answer.data(), answer.size() - 1), 0x123456, sent, key));
}

TEST_F(ChallengeAnswer, DigestOverTheReceivedBodyIsRefused) {
    // MD5 of the body as sent (counter 7), not the answered one.
    const auto wrong = fromHex("04123456" + kZeroFec + "0000000008010203040506" +
                               "862bab495e7d9f733a94ab184e7bf226");
    // The body and counter 8 are right here, so only the digest, taken over counter 7, makes this
    // fail.
    EXPECT_FALSE(isAnswer(wrong, 0x123456, sent, key));
}

// The counter is the four bytes after the body's first. Here 0xffffffff plus one wraps to 0, while
// the leading 0x5a is carried over unchanged.
TEST_F(ChallengeAnswer, CounterWrapsToZero) {
    const ChallengeBody top{0x5a, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0};
    // MD5("5a00000000000000000000" bytes + key), computed elsewhere.
    const auto wrapped = fromHex("04123456" + kZeroFec + "5a00000000000000000000" +
                                 "040fde8c6e95070a34ee8819e3de1883");
    EXPECT_TRUE(isAnswer(wrapped, 0x123456, top, key));
}

// The data header is the 20-byte header, then 04000000, then the slot byte followed by the id's
// low 24 bits, then the counter as eight bytes, most significant first.
TEST(ServerWire, DataHeaderLayout) {
    std::uint8_t header[kDataHeaderSize];
    writeDataHeader(header, 0xab123456, 3, 1);
    EXPECT_EQ(toHex(header, kDataHeaderSize),
              "08123456" + kZeroFec + "04000000" + "03123456" + "0000000000000001");
    EXPECT_EQ(slotOf(header), 3);
    EXPECT_EQ(counterOf(header), 1u);
    // Slot 255 and a counter filling all eight bytes show that read-back loses or reorders
    // nothing.
    writeDataHeader(header, 1, 255, 0x0102030405060708);
    EXPECT_EQ(slotOf(header), 255);
    EXPECT_EQ(counterOf(header), 0x0102030405060708u);
}

TEST(ServerWire, SealsAndOpensLikeAnIndependentChaCha20Poly1305) {
    const auto key = keyFromString("0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(key);
    // A key string must be exactly 32 characters; one fewer or one more gives no key.
    EXPECT_FALSE(keyFromString("0123456789abcdef0123456789abcde"));
    EXPECT_FALSE(keyFromString("0123456789abcdef0123456789abcdef0"));
    const std::string plain = "a packet through the tunnel";
    // The nonce is four zero bytes and the counter little-endian; no additional data.
    struct Case {
        std::uint64_t counter;
        std::string sealedHex;
    } cases[] = {
        {1,
         "50e5ab549cdd88caa2b4173d0867542ace43abe9acdb6148cd1484c51ced0cf7d03ca9958c75aeaac2587a"},
        {0x0102030405060708,
         "10cdbf09782b5c409a7df29333fa31921494d951b19cdcc6e11c33e8504f31adabd090d899974d3a618472"},
    };
    Sealer sealer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.counter);
        std::vector<std::uint8_t> buffer(plain.begin(), plain.end());
        buffer.resize(plain.size() + kTagSize);
        // seal encrypts in place and writes the tag after the plaintext, so the buffer is first
        // grown by kTagSize.
        ASSERT_TRUE(sealer.seal(*key, c.counter, buffer.data(), plain.size()));
        EXPECT_EQ(toHex(buffer.data(), buffer.size()), c.sealedHex);
        ASSERT_TRUE(sealer.open(*key, c.counter, buffer.data(), buffer.size()));
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + plain.size()), plain);
        auto sealed = fromHex(c.sealedHex);
        // The counter feeds the nonce, so opening with the next counter must fail.
        EXPECT_FALSE(sealer.open(*key, c.counter + 1, sealed.data(), sealed.size()));
        for (std::size_t i = 0; i < sealed.size(); i += 5) {
            auto tampered = fromHex(c.sealedHex);
            // Every fifth byte, across ciphertext and tag, has its top bit flipped; each change
            // must be refused.
            tampered[i] ^= 0x80;
            EXPECT_FALSE(sealer.open(*key, c.counter, tampered.data(), tampered.size())) << i;
        }
    }
    // Input shorter than a tag cannot hold one and is refused.
    std::uint8_t tooShort[kTagSize - 1] = {};
    EXPECT_FALSE(sealer.open(*key, 1, tooShort, sizeof tooShort));
}

TEST(ServerWire, Ipv4LengthStripsThePadding) {
    std::vector<std::uint8_t> packet(96);
    packet[0] = 0x45;
    packet[3] = 84;  // total length 84, padded to 96
    // Bytes 2 and 3 are the big-endian total length, so 84 is returned and the 12 padding bytes
    // are dropped.
    EXPECT_EQ(ipv4Length(packet.data(), packet.size()), 84u);
    packet[2] = 1;  // claims 340: longer than what arrived
    // With 256 + 84 = 340 claimed past the 96 received, the received size is returned.
    EXPECT_EQ(ipv4Length(packet.data(), packet.size()), 96u);
    // Version nibble 6 is not IPv4, so the length field is not used and all 96 bytes count.
    packet[0] = 0x60;
    EXPECT_EQ(ipv4Length(packet.data(), packet.size()), 96u);
    // Nineteen bytes cannot hold a 20-byte IPv4 header, so the received size comes back unchanged.
    EXPECT_EQ(ipv4Length(packet.data(), 19), 19u);
}

}  // namespace
}  // namespace mirel::sim::wire
