/*
 * Tests the checks on IPv4 prefixes and tunnel settings, and the fake tunnel settings object,
 * without touching the network. A prefix parser splits "address/length" text, keeps the host bits
 * in the address and derives the network from them. TunnelSettingsValues setters return an empty
 * string on success or a reason on refusal, and a refused value leaves the stored one as it was.
 * The fake settings object records what it was given in a State shared with the test, and only
 * hands out a tunnel descriptor after establish() succeeds.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "platform/fake/fake_tunnel_network_settings.h"
#include "platform/tunnel/ipv4_prefix.h"
#include "platform/tunnel/tunnel_settings_values.h"

namespace mirel::platform {
namespace {

TEST(Ipv4Prefix, DottedMasks) {
    const std::pair<int, const char*> cases[] = {{0, "0.0.0.0"},          {1, "128.0.0.0"},
                                                 {8, "255.0.0.0"},        {24, "255.255.255.0"},
                                                 {31, "255.255.255.254"}, {32, "255.255.255.255"}};
    for (auto [length, mask] : cases) EXPECT_EQ(dottedMask(length), mask) << length;
}

TEST(Ipv4Prefix, Parsing) {
    auto parsed = parseIpv4Prefix("10.1.2.3/24");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->addressText(), "10.1.2.3");
    EXPECT_EQ(parsed->length, 24);
    EXPECT_EQ(parsed->network().text(), "10.1.2.0/24");
    EXPECT_EQ(parseIpv4Prefix("0.0.0.0/0")->network().text(), "0.0.0.0/0");

    // The refusals cover a missing, empty, spaced, signed, over-long or zero-padded length, a
    // length above 32, three or five octets, an octet of 256, a host name, an IPv6 prefix and
    // empty text.
    for (const char* bad : {"10.1.2.3", "10.1.2.3/33", "10.1.2.3/-1", "10.1.2.3/", "10.1.2/24",
                            "010.1.2.3/8x", "10.1.2.3/ 8", "host.example/24", "10.1.2.3/024",
                            "::1/64", "1.2.3.4.5/8", "256.0.0.1/8", ""}) {
        std::string error;
        EXPECT_FALSE(parseIpv4Prefix(bad, &error)) << bad;
        // Each refusal also writes a reason through the error pointer.
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(TunnelSettingsValues, ValidatesEveryValue) {
    TunnelSettingsValues values;
    // An empty return means the value was taken; 67 and 65536 both lie outside the accepted MTU
    // range.
    EXPECT_EQ(values.setMtu(1340), "");
    EXPECT_EQ(values.mtu, 1340);
    EXPECT_NE(values.setMtu(67), "");
    EXPECT_NE(values.setMtu(65536), "");
    EXPECT_EQ(values.mtu, 1340) << "a refused value changes nothing";

    // A /32 address is accepted, while /0 is refused with the length named, even though a /0 route
    // is accepted below.
    EXPECT_EQ(values.setAddress("10.199.100.5", 32), "");
    EXPECT_NE(values.setAddress("10.199.100.5", 33).find("prefix length"), std::string::npos);
    EXPECT_NE(values.setAddress("10.199.100.5", -1), "");
    EXPECT_NE(values.setAddress("10.199.100.5", 0).find("prefix length 0"), std::string::npos);
    // A three-octet address is refused, and after all these refusals the address is still the /32
    // set first.
    EXPECT_NE(values.setAddress("10.199.100", 32), "");
    EXPECT_EQ(values.address->text(), "10.199.100.5/32");

    EXPECT_EQ(values.setRemoteAddress("192.0.2.7"), "");
    EXPECT_NE(values.setRemoteAddress("vpn.example.com"), "");
    // The all-zero address is not accepted as a remote address.
    EXPECT_NE(values.setRemoteAddress("0.0.0.0"), "");
    // The remote address may not equal the tunnel address, and the check also runs the other way
    // when the address is set after the remote.
    EXPECT_NE(values.setRemoteAddress("10.199.100.5").find("the access server's own"),
              std::string::npos);
    EXPECT_NE(values.setAddress("192.0.2.7", 24).find("the access server's own"),
              std::string::npos);
    EXPECT_EQ(values.address->text(), "10.199.100.5/32");
    EXPECT_EQ(*values.remote_address, 0xc0000207u);

    EXPECT_EQ(values.addIncludedRoute("10.1.2.3", 8), "");
    EXPECT_EQ(values.addIncludedRoute("10.0.0.0", 8), "") << "a repeat is accepted once";
    EXPECT_EQ(values.addIncludedRoute("0.0.0.0", 0), "");
    EXPECT_NE(values.addIncludedRoute("10.0.0.0", 40), "");
    // The destination must be a bare address; one that carries its own "/8" is refused.
    EXPECT_NE(values.addIncludedRoute("10.0.0.0/8", 8), "");
    ASSERT_EQ(values.included_routes.size(), 2u);
    EXPECT_EQ(values.included_routes[0].text(), "10.0.0.0/8");
    EXPECT_EQ(values.included_routes[1].text(), "0.0.0.0/0");
}

// Routes inside ranges no tunnel carries, and a tunnel address in one, are
// refused with the range named; routes that only cover such a range are sound.
TEST(TunnelSettingsValues, RefusesWhatNoTunnelCarries) {
    // Each route lies inside the loopback (127/8), multicast (224/4), reserved (240/4, broadcast
    // included) or 0/8 range, and is refused without being stored.
    const std::pair<const char*, int> refusedRoutes[] = {
        {"127.0.0.0", 8},        {"127.0.0.1", 32}, {"127.1.0.0", 16},       {"224.0.0.0", 4},
        {"239.255.255.250", 32}, {"224.0.0.0", 24}, {"255.255.255.255", 32}, {"240.0.0.0", 4},
        {"250.1.0.0", 16},       {"0.0.0.0", 8},    {"0.1.2.3", 32},
    };
    for (const auto& [destination, length] : refusedRoutes) {
        TunnelSettingsValues values;
        const std::string error = values.addIncludedRoute(destination, length);
        EXPECT_NE(error.find("no tunnel carries"), std::string::npos)
            << destination << "/" << length << ": " << error;
        EXPECT_TRUE(values.included_routes.empty()) << destination;
    }
    const std::pair<const char*, int> soundRoutes[] = {
        {"0.0.0.0", 0},   {"0.0.0.0", 1},   {"128.0.0.0", 1}, {"169.254.201.201", 32},
        {"126.0.0.0", 7}, {"192.0.0.0", 2}, {"10.0.0.0", 8},  {"223.255.255.0", 24},
    };
    for (const auto& [destination, length] : soundRoutes) {
        TunnelSettingsValues values;
        EXPECT_EQ(values.addIncludedRoute(destination, length), "") << destination << "/" << length;
    }
    // A tunnel address in one of those ranges is refused whatever its length, and the address
    // stays unset.
    for (const char* address :
         {"127.0.0.1", "127.9.9.9", "224.0.0.1", "255.255.255.255", "240.0.0.1", "0.0.0.1"}) {
        TunnelSettingsValues values;
        EXPECT_NE(values.setAddress(address, 8).find("no tunnel carries"), std::string::npos)
            << address;
        EXPECT_FALSE(values.address) << address;
    }
    for (const char* address : {"10.199.100.5", "169.254.201.201", "100.64.0.1", "223.1.1.1"}) {
        TunnelSettingsValues values;
        EXPECT_EQ(values.setAddress(address, 24), "") << address;
    }
}

// A length of many digits is refused before its value could pass an int's
// range (the sanitizer build aborts on the overflow).
TEST(Ipv4Prefix, ALengthOfManyDigitsIsRefused) {
    // parsePrefixLength takes the text and the largest length allowed; even the zero-padded 32 is
    // refused for its many digits.
    for (const char* text : {"99999999999", "2147483648", "000000000000000000032",
                             "99999999999999999999999999999999999999"}) {
        EXPECT_FALSE(mirel::parsePrefixLength(text, 32)) << text;
        EXPECT_FALSE(parseIpv4Prefix(std::string("10.0.0.0/") + text)) << text;
    }
}

// Every byte of an address counts: the kernel's parser stops at a NUL, the check does not.
TEST(Ipv4Prefix, ANulInsideAnAddressIsRefused) {
    using namespace std::string_literals;
    // The s suffix keeps the NUL and what follows inside the string; the failure message prints
    // the size because the text would be cut when shown.
    for (const auto& text : {"10.0.0.1\0"s, "10.0.0.1\0junk"s, "10.0.0.1\0$(x)"s}) {
        EXPECT_FALSE(parseIpv4Address(text)) << text.size();
        EXPECT_FALSE(parseIpv4Prefix(text + "/8")) << text.size();
    }
}

TEST(FakeTunnelNetworkSettings, RecordsAndCarriesPackets) {
    // The State is shared so the test can read what was recorded after the settings object is
    // gone.
    auto state = std::make_shared<FakeTunnelNetworkSettings::State>();
    {
        FakeTunnelNetworkSettings settings(state);
        // establish() is refused until an address has been set.
        EXPECT_NE(settings.establish(), "") << "no address yet";
        EXPECT_EQ(settings.setIpv4Address("10.199.100.5", 32), "");
        EXPECT_EQ(settings.setMtu(1340), "");
        EXPECT_EQ(settings.addIncludedRoute("10.199.0.0", 16), "");
        // No tunnel descriptor exists before a successful establish().
        EXPECT_FALSE(settings.tunnelFd());
        ASSERT_EQ(settings.establish(), "");
        // A second establish() is refused, and so is any later change of a setting.
        EXPECT_NE(settings.establish(), "");
        EXPECT_NE(settings.setMtu(1400), "") << "settings are fixed once applied";
        EXPECT_EQ(settings.interfaceName(), "faketun0");

        // The descriptor is one end of a connection whose other end is state->peer_fd, so a packet
        // sent on it arrives there at its full length (sizeof counts the closing NUL).
        UniqueFd fd = settings.tunnelFd();
        ASSERT_TRUE(fd);
        EXPECT_TRUE(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK);
        const char packet[] = "\x45 packet";
        ASSERT_EQ(::send(fd.get(), packet, sizeof packet, 0), static_cast<ssize_t>(sizeof packet));
        char got[64];
        EXPECT_EQ(::recv(state->peer_fd.get(), got, sizeof got, 0),
                  static_cast<ssize_t>(sizeof packet));
    }
    // Leaving the scope destroyed the settings, which tore the tunnel down exactly once while
    // keeping the recorded MTU.
    EXPECT_TRUE(state->established);
    EXPECT_EQ(state->teardowns, 1);
    EXPECT_EQ(state->values.mtu, 1340);

    auto failing = std::make_shared<FakeTunnelNetworkSettings::State>();
    // A set establish_error makes establish() return that text as its refusal.
    failing->establish_error = "refused";
    FakeTunnelNetworkSettings settings(failing);
    ASSERT_EQ(settings.setIpv4Address("10.0.0.1", 32), "");
    EXPECT_EQ(settings.establish(), "refused");
}

}  // namespace
}  // namespace mirel::platform
