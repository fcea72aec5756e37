/*
 * Checks ChaChaContext, which seals and opens messages in place. seal encrypts length bytes and
 * writes a 16-byte tag right after them. open takes the length including the tag and, on success,
 * leaves the plaintext in the buffer. Known-answer vectors pin the output; bit flips, wrong
 * nonces, wrong keys and short lengths must fail to open; and a context reused across keys must
 * match a fresh one. The last test checks when a KeyTable slot keeps, replaces or drops the key
 * built from its string.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "mirel/tunnel/chacha_cipher.h"
#include "mirel/tunnel/key_table.h"
#include "mirel/tunnel/wire_format.h"

namespace mirel {
namespace {

// Reads two hex digits per byte; a trailing odd digit is ignored, and a non-hex pair makes stoi
// throw.
std::vector<std::uint8_t> unhex(const std::string& text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Dereferences the optional without a check, so bytes must have a length fromString accepts; 32
// bytes are used throughout, and 16 are shown to be rejected below.
TunnelKey keyFrom(const std::vector<std::uint8_t>& bytes) {
    return *TunnelKey::fromString(std::string(bytes.begin(), bytes.end()));
}

// RFC 8439 section 2.8.2.
TEST(ChaChaContext, Rfc8439AeadVector) {
    std::vector<std::uint8_t> key_bytes;
    for (int i = 0x80; i < 0xa0; ++i) key_bytes.push_back(static_cast<std::uint8_t>(i));
    const auto key = keyFrom(key_bytes);
    const auto nonce_bytes = unhex("070000004041424344454647");
    std::array<std::uint8_t, 12> nonce;
    std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());
    const auto aad = unhex("50515253c0c1c2c3c4c5c6c7");
    const std::string plain =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.";
    const auto expected = unhex(
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69"
        "da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad67594"
        "5585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
        "1ae10b594f09e26a7e902ecbd0600691");

    ChaChaContext ctx;
    std::vector<std::uint8_t> buffer(plain.begin(), plain.end());
    // The 16 extra bytes receive the tag; seal is told only the plaintext length.
    buffer.resize(plain.size() + 16);
    ASSERT_TRUE(ctx.seal(key, nonce, buffer.data(), plain.size(), aad));
    EXPECT_EQ(buffer, expected);
    // open is given the whole buffer, tag included, and decrypts it in place.
    ASSERT_TRUE(ctx.open(key, nonce, buffer.data(), buffer.size(), aad));
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + plain.size()), plain);
}

// A tunnel data message: 84-byte packet padded to 96, counter 5, sealed without
// additional data. Expected bytes computed with an independent implementation.
TEST(ChaChaContext, TunnelDataMessageVector) {
    std::vector<std::uint8_t> key_bytes;
    for (int i = 0; i < 32; ++i) key_bytes.push_back(static_cast<std::uint8_t>(i));
    const auto key = keyFrom(key_bytes);
    std::vector<std::uint8_t> packet = {0x45, 0, 0, 84};
    for (int i = 0; i < 80; ++i) packet.push_back(static_cast<std::uint8_t>(i));
    const std::size_t padded = paddedPacketSize(packet.size(), 1340);
    ASSERT_EQ(padded, 96u);
    // Bytes 84 to 95 are zero padding and the last 16 hold the tag, 112 bytes in all.
    packet.resize(padded + 16, 0);
    ChaChaContext ctx;
    // Sealed with no additional data, unlike the vector above.
    ASSERT_TRUE(ctx.seal(key, nonceForCounter(5), packet.data(), padded));
    EXPECT_EQ(
        packet,
        unhex("6608965e4524453d8faf3f4f2dbc3aa892338d4ae449131b6020b1a60ced63d1196848e55b5610"
              "989c78b696add7f39f0b48bbb6d0be01f318fac7ffa018f17502cecc1b6fc18770591ac0bd30b26e"
              "5c2135a2dfaed8100bd062659d88306becd220f5fde10264ffdecf9c41c91e9fbb"));
}

TEST(ChaChaContext, EveryFlippedBitFailsToOpen) {
    const auto key = *TunnelKey::fromString(std::string(32, 'k'));
    std::vector<std::uint8_t> sealed(64 + 16);
    for (std::size_t i = 0; i < 64; ++i) sealed[i] = static_cast<std::uint8_t>(i * 7);
    ChaChaContext ctx;
    ASSERT_TRUE(ctx.seal(key, nonceForCounter(42), sealed.data(), 64));
    // Each of the 640 bits, ciphertext and tag alike, is flipped in its own copy.
    for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
        auto copy = sealed;
        copy[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(ctx.open(key, nonceForCounter(42), copy.data(), copy.size())) << bit;
    }
    auto copy = sealed;
    // A fresh copy before each check keeps one failed open from affecting the next.
    EXPECT_FALSE(ctx.open(key, nonceForCounter(43), copy.data(), copy.size()));
    const auto other = *TunnelKey::fromString(std::string(32, 'j'));
    copy = sealed;
    EXPECT_FALSE(ctx.open(other, nonceForCounter(42), copy.data(), copy.size()));
    copy = sealed;
    // The untouched message still opens, so the failures above come from the changes alone.
    EXPECT_TRUE(ctx.open(key, nonceForCounter(42), copy.data(), copy.size()));
    // A length of 15 is shorter than the 16-byte tag, and open must refuse it.
    EXPECT_FALSE(ctx.open(key, nonceForCounter(42), copy.data(), 15));
}

TEST(ChaChaContext, EmptyPayloadSealsToBareTag) {
    const auto key = *TunnelKey::fromString(std::string(32, 'k'));
    std::array<std::uint8_t, 16> tag{};
    ChaChaContext ctx;
    // With length 0, seal writes only the 16-byte tag, which then opens as an empty message.
    ASSERT_TRUE(ctx.seal(key, nonceForCounter(1), tag.data(), 0));
    EXPECT_TRUE(ctx.open(key, nonceForCounter(1), tag.data(), tag.size()));
}

// A context keeps its key between messages and sets only the nonce when the
// key and direction repeat: whatever order keys, nonces, directions and failed
// opens come in, every message must come out as a fresh context makes it.
TEST(ChaChaContext, ReusedContextMatchesFreshOneAcrossKeysAndDirections) {
    const auto a = *TunnelKey::fromString(std::string(32, 'a'));
    const auto b = *TunnelKey::fromString(std::string(32, 'b'));
    // Not const, because its bytes are overwritten before the last case.
    TunnelKey changing = *TunnelKey::fromString(std::string(32, 'c'));
    enum Step { Seal, Open, OpenTampered };
    struct Case {
        const TunnelKey* key;         // the reused context's key
        const TunnelKey* sealedWith;  // the key of the message it opens
        std::uint64_t counter;
        Step step;
        std::size_t length;
    };
    const Case cases[] = {
        {&a, &a, 1, Seal, 64},
        {&a, &a, 2, Seal, 1340},
        {&a, &a, 2, Open, 1340},
        {&a, &a, 3, Seal, 0},
        {&b, &b, 3, Seal, 100},
        {&a, &a, 4, Seal, 100},
        {&a, &a, 4, OpenTampered, 100},
        {&a, &a, 4, Open, 100},
        {&a, &a, 5, Seal, 17},
        {&b, &a, 5, Open, 17},  // wrong key: fails
        {&b, &b, 5, Open, 17},
        {&changing, &changing, 6, Seal, 200},
        {&changing, &changing, 7, Seal, 200},  // same object, new bytes (below)
    };
    // One context runs through every case, so whatever it keeps from earlier steps is exercised.
    ChaChaContext reused;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The last case reuses the same TunnelKey object with new bytes; a context that went by
        // the key's address would seal with the stale key.
        if (i == std::size(cases) - 1)  // the context must not trust the key's address
            changing = *TunnelKey::fromString(std::string(32, 'd'));
        std::vector<std::uint8_t> plain(c.length);
        for (std::size_t k = 0; k < plain.size(); ++k)
            plain[k] = static_cast<std::uint8_t>(k * 13 + i);
        // The sealed message as a fresh context makes it.
        std::vector<std::uint8_t> sealed = plain;
        sealed.resize(c.length + 16);
        ChaChaContext fresh;
        // The reference is always sealed with sealedWith, so in the wrong-key case the reused
        // context, holding b, opens a message sealed under a.
        ASSERT_TRUE(fresh.seal(*c.sealedWith, nonceForCounter(c.counter), sealed.data(), c.length));
        // Seal steps start from the plaintext, open steps from the reference ciphertext.
        std::vector<std::uint8_t> buffer = c.step == Seal ? plain : sealed;
        buffer.resize(c.length + 16);
        const auto nonce = nonceForCounter(c.counter);
        if (c.step == Seal) {
            ASSERT_TRUE(reused.seal(*c.key, nonce, buffer.data(), c.length)) << i;
            EXPECT_EQ(buffer, sealed) << i;
        } else if (c.step == OpenTampered) {
            // Flipping the first ciphertext bit must make open fail; the next case then opens the
            // untouched message with the same key and counter.
            buffer[0] ^= 1;
            EXPECT_FALSE(reused.open(*c.key, nonce, buffer.data(), buffer.size())) << i;
        } else {
            // Keys are compared by pointer; only the case with key b and a message sealed under a
            // differs, and there open must fail.
            const bool sameKey = c.key == c.sealedWith;
            EXPECT_EQ(reused.open(*c.key, nonce, buffer.data(), buffer.size()), sameKey) << i;
            if (sameKey) {
                EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buffer.begin())) << i;
            }
        }
    }
}

TEST(KeyTable, BuildsSlotsAndKeepsOldKeyWhenStringDisappears) {
    std::array<std::string, kTunnelKeySlots> strings{};
    strings[7] = std::string(32, 'a');
    strings[8] = std::string(16, 'b');  // wrong length: slot stays empty
    KeyTable table;
    EXPECT_EQ(TunnelKey::fromString(std::string(16, 'b')), std::nullopt);
    // update takes one string per slot: 32 bytes give a key, while another length or an unset
    // string gives none.
    table.update(strings);
    const TunnelKey* seven = table.get(7);
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(table.get(8), nullptr);
    EXPECT_EQ(table.get(9), nullptr);

    // An emptied string leaves the slot's key in place, at the same address.
    strings[7].clear();
    table.update(strings);
    EXPECT_EQ(table.get(7), seven);

    strings[7] = std::string(32, 'c');
    // A new 32-byte string replaces the key with a different object, and the old pointer stays
    // readable.
    table.update(strings);
    ASSERT_NE(table.get(7), nullptr);
    EXPECT_EQ(table.get(7)->data()[0], 'c');
    EXPECT_EQ(seven->data()[0], 'a');  // the retired key is still valid memory

    strings[7] = "short";
    // A non-empty string of the wrong length, unlike an empty one, clears the slot.
    table.update(strings);
    EXPECT_EQ(table.get(7), nullptr);
}

}  // namespace
}  // namespace mirel
