/*
 * Tests the util helpers: byte-size formatting, version-1 UUIDs, bucket URLs, filtering IP lists,
 * and the address and prefix checks the tunnel relies on. Most tests are tables run through one
 * loop. Texts with an embedded NUL, built with the s suffix, show that the checks read the whole
 * std::string and do not stop at the first NUL. Each refusal function returns an empty string for
 * an acceptable value and a readable reason otherwise; several cases also pin that exact text.
 */
#include "mirel/base/util.h"

#include <gtest/gtest.h>

#include <regex>

// Below 1024 the count prints as bytes, negative values included. KB prints the exact quotient
// with trailing zeros dropped, so 1025/1024 gives 1.0009765625. MB drops the fraction: 1572864
// (1.5 MB) and 3145727 (just under 3 MB) print as 1MB and 2MB.
TEST(FormatBytes, Boundaries) {
    struct {
        std::int64_t n;
        const char* text;
    } cases[] = {{512, "512B"},
                 {1023, "1023B"},
                 {-5, "-5B"},
                 {1024, "1KB"},
                 {1536, "1.5KB"},
                 {2048, "2KB"},
                 {1025, "1.0009765625KB"},
                 {1048575, "1023.9990234375KB"},
                 {1048576, "1MB"},
                 {1572864, "1MB"},
                 {3145727, "2MB"}};
    for (const auto& c : cases) EXPECT_EQ(mirel::formatBytes(c.n), c.text) << c.n;
}

TEST(GenerateUUID, IsLowerCaseVersionOne) {
    // The third group must start with 1, the version, and the fourth with 8, 9, a or b, the RFC
    // 4122 variant; every hex letter must be lower case.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const auto a = mirel::generateUUID();
    const auto b = mirel::generateUUID();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    // Two calls must differ, which catches a generator that returns a fixed value.
    EXPECT_NE(a, b);
}

TEST(GenerateUrlFromKesto, NeedsExactlyOneSchemeSeparator) {
    // The bucket goes in front of the host after the scheme, and the object becomes the path.
    EXPECT_EQ(mirel::generateUrlFromKesto("https://oss.example.test", "bkt", "pkg/v2.dmg"),
              "https://bkt.oss.example.test/pkg/v2.dmg");
    // Without a scheme separator, or with a second "//" as on the next line, the result is an
    // empty string.
    EXPECT_EQ(mirel::generateUrlFromKesto("oss.example.test", "b", "o"), "");
    EXPECT_EQ(mirel::generateUrlFromKesto("https://a//b", "b", "o"), "");
}

TEST(RemoveInvalidIp, KeepsAddressesInOrder) {
    const std::vector<std::string> in{"10.0.0.1", "::1",       "host.example", "",
                                      "10.0.0.1", "256.1.1.1", "01.2.3.4"};
    EXPECT_EQ(mirel::removeInvalidIp(in),
              (std::vector<std::string>{"10.0.0.1", "::1", "10.0.0.1"}));
    EXPECT_TRUE(mirel::removeInvalidIp({}).empty());
}

// The one address check of every peer's input: the whole text, never a C-string
// view of it, and for DNS servers only addresses another host answers at.
TEST(AddressChecks, WholeTextAndDnsServers) {
    using namespace std::string_literals;
    // text is a std::string rather than a C string, so the embedded-NUL cases keep their tail.
    struct {
        std::string text;
        bool address;
        const char* refusal;  // dnsServerRefusal; "" when it can serve
    } cases[] = {
        {"10.8.0.53", true, ""},
        {"fd00::53", true, ""},
        {"::ffff:10.0.0.1", true, ""},
        {"fe80::1", true, ""},
        {"10.8.0.53\0"s, false, "not an IP address"},
        {"10.8.0.53\0x"s, false, "not an IP address"},
        {"fd00::53\0;junk"s, false, "not an IP address"},
        {"10.8.0.53 ", false, "not an IP address"},
        {" 10.8.0.53", false, "not an IP address"},
        {"10.8.0.53;touch x", false, "not an IP address"},
        {"dns.example", false, "not an IP address"},
        {"01.2.3.4", false, "not an IP address"},
        {"", false, "not an IP address"},
        {std::string(46, '1'), false, "not an IP address"},
        {"0.0.0.0", true, "an address of \"this network\" (0.0.0.0/8)"},
        {"0.200.1.1", true, "an address of \"this network\" (0.0.0.0/8)"},
        {"127.0.0.53", true, "a loopback address"},
        {"127.255.255.254", true, "a loopback address"},
        {"224.0.0.251", true, "a multicast address"},
        {"239.1.2.3", true, "a multicast address"},
        {"255.255.255.255", true, "the broadcast address"},
        {"::1", true, "a loopback address"},
        {"::", true, "the unspecified address (::)"},
        {"ff02::fb", true, "a multicast address"},
        {"::ffff:127.0.0.53", true, "a loopback address"},
        {"::ffff:0.0.0.0", true, "an address of \"this network\" (0.0.0.0/8)"},
        {"223.255.255.255", true, ""},
        {"240.0.0.1", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mirel::isIpAddress(c.text), c.address) << c.text;
        EXPECT_EQ(mirel::dnsServerRefusal(c.text), c.refusal) << c.text;
    }
    EXPECT_TRUE(mirel::isIpv4Address("10.8.0.53"));
    EXPECT_FALSE(mirel::isIpv4Address("10.8.0.53\0"s));
    EXPECT_FALSE(mirel::isIpv4Address("fd00::53"));
}

// The one prefix parser of routes and tunnel addresses: the whole text, an
// address literal and a length in its shortest decimal form.
TEST(AddressChecks, OnePrefixParser) {
    using namespace std::string_literals;
    // taken is whether parseIpPrefix returns a value. The length must be plain shortest decimal
    // with no leading zero, sign or space, at most 32 for IPv4 or 128 for IPv6, and nothing may
    // follow it.
    const struct {
        std::string text;
        bool taken;
    } cases[] = {
        {"10.1.2.3/8", true},
        {"0.0.0.0/0", true},
        {"10.0.0.0/32", true},
        {"fd00::/8", true},
        {"fd00::1/128", true},
        {"10.0.0.0/33", false},
        {"fd00::/129", false},
        {"10.0.0.0/08", false},
        {"10.0.0.0/008", false},
        {"10.0.0.0/00", false},
        {"fd00::/064", false},
        {"10.0.0.0/+8", false},
        {"10.0.0.0/ 8", false},
        {"10.0.0.0/8 ", false},
        {"10.0.0.0/", false},
        {"10.0.0.0", false},
        {"/8", false},
        {"10.0.0.0/8/8", false},
        {"1.2.3.4\0junk/8"s, false},
        {"1.2.3.4/8\0"s, false},
        {"1.2.3.4/\08"s, false},
        {"01.2.3.4/8", false},
        {"host/8", false},
        {"10.0.0.0/99999999999999999999", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mirel::parseIpPrefix(c.text).has_value(), c.taken) << c.text;
    const auto prefix = mirel::parseIpPrefix("10.1.2.3/12");
    ASSERT_TRUE(prefix);
    EXPECT_EQ(prefix->length, 12u);
    EXPECT_EQ(prefix->address.ipv4(), 0x0a010203u);
    EXPECT_EQ(prefix->network().address.ipv4(), 0x0a000000u);
    const auto v6 = mirel::parseIpPrefix("fd00:1:2:3::9/20");
    ASSERT_TRUE(v6);
    // The same holds for IPv6: fd00:1:2:3::9 with 20 bits kept equals the parsed fd00::/20.
    EXPECT_EQ(v6->network(), mirel::parseIpPrefix("fd00::/20"));
    // parsePrefixLength takes the text and the family's maximum, so 128 passes with a maximum of
    // 128 but is refused with 32.
    EXPECT_EQ(mirel::parsePrefixLength("0", 32), 0u);
    EXPECT_EQ(mirel::parsePrefixLength("128", 128), 128u);
    EXPECT_FALSE(mirel::parsePrefixLength("128", 32));
}

// One rule per kind of value the tunnel uses, for the agent and the helper
// alike: a route, the tunnel's address and the access server.
TEST(AddressChecks, WhatTheTunnelCanUse) {
    using namespace std::string_literals;
    const struct {
        std::string text;
        bool route, tunnelAddress;
    } prefixes[] = {
        {"10.0.0.0/8", true, true},
        {"0.0.0.0/0", true, false},
        {"128.0.0.0/1", true, true},
        {"169.254.201.201/32", true, true},
        {"223.255.255.0/24", true, true},
        {"126.0.0.0/7", true, true},
        {"224.0.0.0/4", false, false},
        {"239.255.255.250/32", false, false},
        {"224.0.0.0/3", true, false},  // covers multicast, holds unicast too
        {"127.0.0.0/8", false, false},
        {"127.0.0.1/32", false, false},
        {"0.0.0.0/8", false, false},
        {"0.1.2.3/32", false, false},
        {"240.0.0.0/4", false, false},
        {"255.255.255.255/32", false, false},
        {"10.0.0.0/08", false, false},
        {"10.0.0.0/33", false, false},
        {"fd00::/8", false, false},
        {"::ffff:10.0.0.2/32", false, false},
        {"10.0.0.2", false, false},
        {"10.0.0.2\0/32"s, false, false},
        // No tun device takes an address of length 0.
        {"10.233.1.2/0", true, false},
        {"10.233.1.2/1", true, true},
        {"10.233.1.2/31", true, true},
    };
    for (const auto& c : prefixes) {
        EXPECT_EQ(mirel::routeRefusal(c.text).empty(), c.route) << c.text;
        EXPECT_EQ(mirel::tunnelAddressRefusal(c.text).empty(), c.tunnelAddress) << c.text;
    }
    EXPECT_EQ(mirel::routeRefusal("224.0.0.0/4"),
              "224.0.0.0/4 lies in multicast 224.0.0.0/4, which no tunnel carries");
    EXPECT_EQ(mirel::routeRefusal("127.1.2.3/16"),
              "127.1.0.0/16 lies in loopback 127.0.0.0/8, which no tunnel carries");

    const struct {
        std::string text;
        bool server;
    } servers[] = {
        {"10.199.50.1", true},
        {"127.0.0.1", true},  // a gateway on this host
        {"240.0.0.1", true},
        {"0.0.0.0", false},
        {"0.1.2.3", false},
        {"224.0.0.1", false},
        {"255.255.255.255", false},
        {"::ffff:10.0.0.2", false},
        {"fd00::1", false},
        {"10.0.0.2/32", false},
        {"10.0.0.2\0"s, false},
        {"gw.example", false},
        {"", false},
    };
    for (const auto& c : servers)
        EXPECT_EQ(mirel::accessServerRefusal(c.text).empty(), c.server) << c.text;
    EXPECT_EQ(mirel::accessServerRefusal("::ffff:10.0.0.2"), "not a dotted IPv4 address");
    EXPECT_EQ(mirel::tunnelAddressRefusal("10.233.1.2/0"),
              "prefix length 0 cannot be set on the tunnel device (1 to 32)");
    // Each names the lengths its own use takes.
    EXPECT_EQ(mirel::tunnelAddressRefusal("10.233.1.2/0/32"),
              "not an IPv4 prefix a.b.c.d/len (len 1 to 32)");
    EXPECT_EQ(mirel::routeRefusal("10.0.0.0/33"), "not an IPv4 prefix a.b.c.d/len (len 0 to 32)");

    // The tunnel address beside the access server: any but the server's own.
    const struct {
        const char *tunnel, *server;
        bool together;
    } pairs[] = {
        {"10.233.1.2", "10.199.50.1", true},
        {"10.233.1.2", "10.233.1.3", true},  // a neighbour keeps its host route
        {"10.199.50.1", "10.199.50.1", false},
        {"127.0.0.1", "127.0.0.1", false},
    };
    // ipv4AddressValue is dereferenced without a check, so every address in pairs must parse. Only
    // the same address for tunnel and server is refused.
    for (const auto& c : pairs)
        EXPECT_EQ(mirel::ipv4TunnelBesideServerRefusal(*mirel::ipv4AddressValue(c.tunnel),
                                                       *mirel::ipv4AddressValue(c.server))
                      .empty(),
                  c.together)
            << c.tunnel << " beside " << c.server;
}

TEST(AppendDeduplicateElement, AddsOnlyNewItems) {
    std::vector<std::string> list{"a", "b"};
    // Appending an item already present leaves the size at 2; a new item is appended after the
    // existing ones, in order.
    EXPECT_EQ(mirel::appendDeduplicateElement(list, "a").size(), 2u);
    EXPECT_EQ(mirel::appendDeduplicateElement(list, "c"),
              (std::vector<std::string>{"a", "b", "c"}));
}
