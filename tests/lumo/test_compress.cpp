// LZ4 bodies: the literal-only fallback and the compressor, checked by
// decompressing with the lz4 library to the raw size.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <lz4.h>

#include "lumo/compress.h"

namespace {

// The output has exactly rawSize bytes of room, and the decoder must report exactly that many, so
// a block that decodes to more or fewer bytes fails the check.
std::string decompress(const std::string& block, size_t rawSize) {
    std::string out(rawSize, '\0');
    const int n = LZ4_decompress_safe(block.data(), out.data(), static_cast<int>(block.size()),
                                      static_cast<int>(rawSize));
    EXPECT_EQ(n, static_cast<int>(rawSize));
    return out;
}

// In a literal-only block the header gives the literal length: up to 14 fits in the token's high
// nibble, 15 means extra bytes follow, where each 255 adds 255 and continues and the first byte
// below 255 ends the length. So 300 = 15 + 255 + 30 and 600 = 15 + 255 + 255 + 75.
TEST(LiteralOnlyBlock, HeadersAndDecodingByLength) {
    struct Case {
        size_t length;
        std::string header;
    };
    const Case cases[] = {
        {0, std::string(1, '\x00')},
        {1, "\x10"},
        {14, "\xE0"},
        {15, std::string("\xF0\x00", 2)},
        {269, "\xF0\xFE"},
        {270, std::string("\xF0\xFF\x00", 3)},
        {300, "\xF0\xFF\x1E"},
        {600, "\xF0\xFF\xFF\x4B"},
    };
    // A fixed seed keeps the random literals the same on every run.
    std::mt19937 rng(7);
    for (const auto& c : cases) {
        std::string source(c.length, '\0');
        for (char& ch : source) ch = static_cast<char>(rng());
        std::string buffer(lumo::compressBound(c.length), '\0');
        const size_t written = lumo::copyIncompressible(source, buffer.data());
        // The written size is the header plus the literals; a literal-only block has no match
        // part.
        ASSERT_EQ(written, c.header.size() + c.length) << c.length;
        EXPECT_EQ(buffer.substr(0, c.header.size()), c.header) << c.length;
        EXPECT_EQ(decompress(buffer.substr(0, written), c.length), source) << c.length;
    }
}

// The inputs cover a single byte, a long run, random bytes and repeated text; each block must fit
// within compressBound and decode back to its input.
TEST(CompressBlock, DecompressesToTheSourceForEveryKindOfInput) {
    std::mt19937 rng(11);
    std::string random(5000, '\0');
    for (char& ch : random) ch = static_cast<char>(rng());
    const std::string inputs[] = {"x", std::string(10000, 'a'), random,
                                  "sn=dev-1;sn=dev-1;sn=dev-1;sn=dev-1;sn=dev-1"};
    for (const auto& input : inputs) {
        std::string block, error;
        ASSERT_TRUE(lumo::compressBlock(input, block, error)) << error;
        EXPECT_LE(block.size(), lumo::compressBound(input.size()));
        EXPECT_EQ(decompress(block, input.size()), input);
    }
    std::string block, error;
    ASSERT_TRUE(lumo::compressBlock(std::string(10000, 'a'), block, error));
    EXPECT_LT(block.size(), 100u);  // repetitive input does shrink
}

}  // namespace
