/*
 * Tests the byte helpers (big-endian load, store and append, hex text, hex digit values) and the
 * digests (HMAC-SHA1, base64, MD5) against known answers. MD5 is checked both in one call and
 * streamed through Md5 in pieces.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "mirel/base/bytes.h"
#include "mirel/base/digest.h"

namespace mirel {
namespace {

TEST(Bytes, BigEndianLoadsAndStoresRoundTrip) {
    const std::array<std::uint8_t, 8> wire{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(loadBe16(wire.data()), 0x0123u);
    EXPECT_EQ(loadBe32(wire.data()), 0x01234567u);
    EXPECT_EQ(loadBe32(wire.data() + 4), 0x89ABCDEFu);  // no sign spill from the high byte
    // The char overload must read bytes as unsigned too; with a signed char, 0x89 would spill sign
    // bits.
    EXPECT_EQ(loadBe32(reinterpret_cast<const char*>(wire.data()) + 4), 0x89ABCDEFu);
    EXPECT_EQ(loadBe64(wire.data()), 0x0123456789ABCDEFull);

    std::array<std::uint8_t, 8> out{};
    storeBe64(out.data(), 0x0123456789ABCDEFull);
    EXPECT_EQ(out, wire);
    out = {};
    storeBe32(out.data(), 0x01234567u);
    storeBe16(out.data() + 4, 0x89ABu);
    // storeBe32 fills bytes 0 to 3 and storeBe16 fills bytes 4 and 5; bytes 6 and 7 stay zero from
    // the reset. Hex defaults to lower case.
    EXPECT_EQ(hexText(out.data(), out.size()), "0123456789ab0000");

    std::string appended = "x";
    appendBe32(appended, 0xFF000001u);
    // appendBe32 adds four bytes after the existing "x". The explicit length keeps the embedded
    // zero bytes.
    EXPECT_EQ(appended, std::string("x\xFF\x00\x00\x01", 5));
}

TEST(Bytes, HexTextAndDigits) {
    // The explicit length keeps the leading zero byte; 0x80 and 0xff must format without sign
    // extension.
    EXPECT_EQ(hexText(std::string("\x00\x7f\x80\xff", 4)), "007f80ff");
    EXPECT_EQ(hexText(std::string("\xab\xcd", 2), HexCase::Upper), "ABCD");
    EXPECT_EQ(hexText(std::string()), "");
    const std::string digits = "09afAF";
    const int values[] = {0, 9, 10, 15, 10, 15};
    for (std::size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(hexDigitValue(digits[i]), values[i]);
    // Each of these is a neighbour of a digit range (such as '/' before '0' and 'g' after 'f') or
    // unrelated, and each must give -1.
    for (char c : std::string("gG/:@`% ")) EXPECT_EQ(hexDigitValue(c), -1) << c;
}

// Moved here with the helper from the object-storage client's signing tests.
TEST(Digest, HmacSha1MatchesRfc2202) {
    struct Case {
        std::string key;
        std::string data;
        const char* digest;
    };
    std::string key4;
    // A 25-byte key whose bytes run from 1 to 25.
    for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<char>(i));
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key4, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation",
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    // The 80-byte keys are longer than SHA-1's 64-byte block, so they exercise hashing the key
    // first.
    for (const auto& c : cases) EXPECT_EQ(hexText(hmacSha1(c.key, c.data)), c.digest) << c.data;
}

TEST(Digest, Base64MatchesRfc4648) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64Text(in), out) << in;
    // Three bytes make exactly four characters with no padding; the zero and high bytes must
    // encode like any others.
    EXPECT_EQ(base64Text(std::string("\xff\xfe\x00", 3)), "//4A");
}

// RFC 1321 test suite; the streamed digest is the one-shot digest whatever the pieces.
TEST(Digest, Md5MatchesRfc1321InOnePieceAndInMany) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(hexText(md5(text)), expected) << text;
        // Piece sizes of 1 and 7 split the 64-byte block unevenly, and 64 matches it; the
        // 80-character text spans more than one block.
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
            Md5 digest;
            // min trims the last piece to what remains. Empty text makes no update call, so
            // finishing without any update must still give the empty-input digest.
            for (std::size_t at = 0; at < text.size(); at += piece)
                digest.update(text.data() + at, std::min(piece, text.size() - at));
            std::uint8_t sum[kMd5Size];
            ASSERT_TRUE(digest.finish(sum));
            EXPECT_EQ(hexText(sum, sizeof sum), expected) << text << " in pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace mirel
