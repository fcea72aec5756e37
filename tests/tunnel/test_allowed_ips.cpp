/*
 * Exercises the allowed-IPs prefix trie, which maps IPv4 and IPv6 prefixes to peer pointers.
 * commonBits counts the leading bits two addresses share, and Insert uses it to place new nodes or
 * join existing ones. A lookup returns the peer of the longest prefix that covers an address, or
 * nullptr. The tests also check node shapes through rootForTest, replacement on a repeated prefix,
 * RemoveByPeer and Reset, and that 3- or 5-byte addresses throw std::logic_error.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "mirel/tunnel/allowed_ips.h"

namespace mirel {
namespace {

std::array<std::uint8_t, 4> v4(const char* text) {
    std::array<std::uint8_t, 4> out{};
    EXPECT_EQ(inet_pton(AF_INET, text, out.data()), 1) << text;
    return out;
}
std::array<std::uint8_t, 16> v6(const char* text) {
    std::array<std::uint8_t, 16> out{};
    EXPECT_EQ(inet_pton(AF_INET6, text, out.data()), 1) << text;
    return out;
}

// Fake peer addresses, used only as distinct values to compare lookup results against.
peerStruct* const kPeer = reinterpret_cast<peerStruct*>(0x1000);
peerStruct* const kOther = reinterpret_cast<peerStruct*>(0x2000);

TEST(AllowedIps, CommonBits) {
    EXPECT_EQ(commonBits(v4("10.0.0.0"), v4("10.0.0.0")), 32u);
    // 10 and 11 (00001010 and 00001011) differ only in the eighth bit, giving 7; 128 and 0 differ
    // in the first bit, giving 0.
    EXPECT_EQ(commonBits(v4("10.0.0.0"), v4("11.0.0.0")), 7u);
    EXPECT_EQ(commonBits(v4("128.0.0.0"), v4("0.0.0.0")), 0u);
    EXPECT_EQ(commonBits(v6("2001:db8::1"), v6("2001:db8::1")), 128u);
    // The 0x8000 group begins at bit 64, so exactly the first 64 bits agree.
    EXPECT_EQ(commonBits(v6("2001:db8::"), v6("2001:db8::8000:0:0:0")), 64u);
    const std::uint8_t three[3] = {};
    EXPECT_THROW(commonBits(three, three), std::logic_error);
}

TEST(AllowedIps, LongestPrefixLookups) {
    allowedIpsStruct trie;
    EXPECT_EQ(trie.LookupIPv4(v4("1.2.3.4")), nullptr);
    trie.Insert(v4("10.0.0.0"), 8, kPeer);
    trie.Insert(v4("192.168.1.0"), 24, kPeer);
    trie.Insert(v4("172.16.5.9"), 32, kPeer);
    trie.Insert(v4("10.9.0.0"), 16, kOther);
    struct Case {
        const char* address;
        peerStruct* expected;
    };
    for (const Case c :
         {Case{"10.20.30.40", kPeer}, Case{"192.168.1.200", kPeer}, Case{"192.168.2.1", nullptr},
          Case{"11.0.0.1", nullptr}, Case{"172.16.5.9", kPeer}, Case{"172.16.5.8", nullptr},
          Case{"10.9.200.1", kOther}, Case{"10.8.255.255", kPeer}}) {
        EXPECT_EQ(trie.LookupIPv4(v4(c.address)), c.expected) << c.address;
    }
    EXPECT_EQ(trie.LookupIPv6(v6("::a14:1e28")), nullptr);
}

TEST(AllowedIps, DefaultRouteCoversIpv4Only) {
    allowedIpsStruct trie;
    trie.Insert(v4("0.0.0.0"), 0, kPeer);
    for (const char* a : {"0.0.0.0", "1.2.3.4", "255.255.255.255", "128.0.0.1"})
        EXPECT_EQ(trie.LookupIPv4(v4(a)), kPeer) << a;
    EXPECT_EQ(trie.LookupIPv6(v6("2001:db8::1")), nullptr);
}

TEST(AllowedIps, ShapeOfInsertions) {
    {
        allowedIpsStruct trie;
        trie.Insert(v4("10.0.0.0"), 8, kPeer);
        trie.Insert(v4("10.1.0.0"), 16, kPeer);
        const trieEntry* root = trie.rootForTest(false);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->cidr, 8u);
        // With this insertion order, the /16 may sit in either child slot; the reversed order
        // below pins it to child[0].
        const trieEntry* child = root->child[0] ? root->child[0].get() : root->child[1].get();
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->cidr, 16u);
    }
    {
        allowedIpsStruct trie;
        trie.Insert(v4("10.1.0.0"), 16, kPeer);
        trie.Insert(v4("10.0.0.0"), 8, kPeer);
        const trieEntry* root = trie.rootForTest(false);
        EXPECT_EQ(root->cidr, 8u);
        EXPECT_EQ(root->child[0]->cidr, 16u);  // bit 8 of 10.1.0.0 is 0
    }
    {
        allowedIpsStruct trie;
        trie.Insert(v4("10.1.0.0"), 16, kPeer);
        trie.Insert(v4("10.2.0.0"), 16, kPeer);
        const trieEntry* root = trie.rootForTest(false);
        // 10.1 and 10.2 share the first 8 bits, and their second octets (00000001 and 00000010)
        // share 6 more, giving 14. The join node carries no peer.
        EXPECT_EQ(root->cidr, 14u);
        EXPECT_EQ(root->peer, nullptr);
        EXPECT_EQ(root->child[0]->cidr, 16u);
        EXPECT_EQ(root->child[1]->cidr, 16u);
        EXPECT_EQ(trie.LookupIPv4(v4("10.3.0.1")), nullptr);
        EXPECT_EQ(trie.LookupIPv4(v4("10.2.0.1")), kPeer);
    }
    {
        allowedIpsStruct trie;
        trie.Insert(v4("10.0.0.0"), 8, kPeer);
        trie.Insert(v4("10.0.0.0"), 8, kOther);
        const trieEntry* root = trie.rootForTest(false);
        // Inserting the same prefix again replaces the peer instead of adding a node.
        EXPECT_EQ(root->peer, kOther);
        EXPECT_EQ(root->child[0], nullptr);
        EXPECT_EQ(root->child[1], nullptr);
    }
}

TEST(AllowedIps, Ipv6Prefixes) {
    allowedIpsStruct trie;
    trie.Insert(v6("2001:db8::"), 32, kPeer);
    trie.Insert(v6("2001:db8:1::1"), 128, kOther);
    EXPECT_EQ(trie.LookupIPv6(v6("2001:db8:ffff::1")), kPeer);
    EXPECT_EQ(trie.LookupIPv6(v6("2001:db8:1::1")), kOther);
    EXPECT_EQ(trie.LookupIPv6(v6("2001:db9::1")), nullptr);
}

TEST(AllowedIps, RemoveByPeerLeavesNothingMatching) {
    allowedIpsStruct trie;
    for (const char* net : {"10.1.0.0", "10.2.0.0", "10.3.0.0", "192.168.0.0"})
        trie.Insert(v4(net), 16, kPeer);
    trie.Insert(v4("0.0.0.0"), 0, kPeer);
    trie.Insert(v6("fd00::"), 8, kPeer);
    trie.RemoveByPeer(kPeer);
    for (const char* a : {"10.1.2.3", "10.2.0.0", "192.168.4.4", "8.8.8.8"})
        EXPECT_EQ(trie.LookupIPv4(v4(a)), nullptr) << a;
    EXPECT_EQ(trie.LookupIPv6(v6("fd00::1")), nullptr);
    // The trie still takes inserts after a removal, and Reset then empties it again.
    trie.Insert(v4("10.1.0.0"), 16, kPeer);
    EXPECT_EQ(trie.LookupIPv4(v4("10.1.2.3")), kPeer);
    trie.Reset();
    EXPECT_EQ(trie.LookupIPv4(v4("10.1.2.3")), nullptr);
}

TEST(AllowedIps, RejectsOtherAddressLengths) {
    allowedIpsStruct trie;
    const std::uint8_t five[5] = {};
    EXPECT_THROW(trie.Insert(five, 8, kPeer), std::logic_error);
}

}  // namespace
}  // namespace mirel
