// The Linux tunnel settings for real, inside namespaces made by the test:
//   client (10.199.3.1) --veth-- router (10.199.3.2); 10.199.4.0/24 lies behind
//   the router; the client's default route goes through it too.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <memory>

#include "platform/tunnel/tunnel_network_settings.h"
#include "tests/support/netns.h"

namespace mirel::platform {
namespace {

using nlohmann::json;
using test::NetNamespace;

class TunnelSettingsNetns : public ::testing::Test {
  protected:
    void SetUp() override {
        MIREL_REQUIRE_ROOT();
        client_ = std::make_unique<NetNamespace>();
        router_ = std::make_unique<NetNamespace>();
        test::connectVeth(*client_, "10.199.3.1/24", *router_, "10.199.3.2/24");
        client_->ip({"route", "add", "10.199.4.0/24", "via", "10.199.3.2"});
        client_->ip({"route", "add", "default", "via", "10.199.3.2"});
    }

    // Builds and applies the settings inside the client namespace.
    std::unique_ptr<TunnelNetworkSettings> establish(
        const std::string& remote, const std::vector<std::pair<std::string, int>>& routes,
        std::string* error_out = nullptr) {
        std::unique_ptr<TunnelNetworkSettings> settings;
        client_->runInside([&] {
            settings = createTunnelNetworkSettings();
            EXPECT_EQ(settings->setTunnelRemoteAddress(remote), "");
            EXPECT_EQ(settings->setMtu(1340), "");
            EXPECT_EQ(settings->setIpv4Address("10.199.100.5", 32), "");
            for (const auto& [destination, length] : routes)
                EXPECT_EQ(settings->addIncludedRoute(destination, length), "");
            const std::string error = settings->establish();
            if (error_out)
                *error_out = error;
            else
                EXPECT_EQ(error, "");
        });
        return settings;
    }

    // `ip route get` inside the client: the device and gateway the kernel picks.
    json routeTo(const std::string& address) {
        return client_->ipJson({"route", "get", address}).at(0);
    }

    json routes() { return client_->ipJson({"route", "show", "table", "main"}); }

    bool hasRoute(const std::string& dst, const std::string& dev, const std::string& gateway = "") {
        for (const auto& route : routes()) {
            if (route.value("dst", "") == dst && route.value("dev", "") == dev &&
                route.value("gateway", "") == gateway)
                return true;
        }
        return false;
    }

    bool linkExists(const std::string& name) {
        for (const auto& link : client_->ipJson({"link", "show"}))
            if (link.value("ifname", "") == name)
                return true;
        return false;
    }

    std::unique_ptr<NetNamespace> client_;
    std::unique_ptr<NetNamespace> router_;
};

TEST_F(TunnelSettingsNetns, AppliesAddressMtuRoutesAndHostRouteThenRemovesThem) {
    auto settings = establish("10.199.4.2", {{"10.199.200.0", 24}, {"10.199.0.0", 16}});
    ASSERT_TRUE(settings);
    const std::string dev = settings->interfaceName();
    ASSERT_FALSE(dev.empty());

    const json link = client_->ipJson({"link", "show", "dev", dev}).at(0);
    EXPECT_EQ(link.value("mtu", 0), 1340);
    EXPECT_EQ(link.value("txqlen", 0), 4096) << "the default 500 overflows at line rate";
    const auto flags = link.value("flags", json::array());
    EXPECT_NE(std::find(flags.begin(), flags.end(), "UP"), flags.end()) << link.dump();
    EXPECT_EQ(link.value("link_type", ""), "none") << "a tun device has no link layer";

    const json addresses =
        client_->ipJson({"-4", "addr", "show", "dev", dev}).at(0).at("addr_info");
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0].value("local", ""), "10.199.100.5");
    EXPECT_EQ(addresses[0].value("prefixlen", 0), 32);

    EXPECT_TRUE(hasRoute("10.199.200.0/24", dev));
    EXPECT_TRUE(hasRoute("10.199.0.0/16", dev));
    EXPECT_TRUE(hasRoute("10.199.4.2", "veth-a", "10.199.3.2")) << routes().dump();
    // The server stays outside the tunnel although 10.199.0.0/16 covers it; its
    // neighbours do go through the tunnel.
    EXPECT_EQ(routeTo("10.199.4.2").value("dev", ""), "veth-a");
    EXPECT_EQ(routeTo("10.199.5.3").value("dev", ""), dev);
    EXPECT_EQ(routeTo("10.199.200.9").value("dev", ""), dev);

    UniqueFd fd = settings->tunnelFd();
    ASSERT_TRUE(fd);
    EXPECT_TRUE(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK);
    // A datagram to a tunnel destination comes out of the descriptor as a bare IPv4 packet.
    client_->runInside([&] {
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        ::inet_pton(AF_INET, "10.199.200.9", &to.sin_addr);
        EXPECT_EQ(::sendto(udp, "hi", 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 2);
        ::close(udp);
    });
    // The device carries a vnet header (for the data plane's offloads) and no
    // packet-information header.
    ifreq device{};
    ASSERT_EQ(::ioctl(fd.get(), TUNGETIFF, &device), 0);
    EXPECT_TRUE(device.ifr_flags & IFF_VNET_HDR);
    EXPECT_TRUE(device.ifr_flags & IFF_NO_PI);
    constexpr ssize_t kVnetHeader = 10;
    // The kernel may queue its own IPv6 chatter first; look at the first IPv4 packet.
    unsigned char buffer[2048];
    const unsigned char* packet = buffer + kVnetHeader;
    ssize_t n = 0;
    for (int i = 0; i < 20; ++i) {
        pollfd readable{fd.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, 5000), 1);
        n = ::read(fd.get(), buffer, sizeof buffer);
        ASSERT_GT(n, kVnetHeader);
        if ((packet[0] >> 4) == 4)
            break;
    }
    EXPECT_EQ(packet[0] >> 4, 4) << "no packet-information header before the IP header";
    EXPECT_EQ(n, kVnetHeader + 20 + 8 + 2);
    EXPECT_EQ(packet[9], IPPROTO_UDP);
    fd.reset();

    settings.reset();
    EXPECT_FALSE(linkExists(dev));
    EXPECT_FALSE(hasRoute("10.199.4.2", "veth-a", "10.199.3.2")) << routes().dump();
    EXPECT_FALSE(hasRoute("10.199.200.0/24", dev));
    // What was there before stays.
    EXPECT_TRUE(hasRoute("default", "veth-a", "10.199.3.2"));
    EXPECT_TRUE(hasRoute("10.199.4.0/24", "veth-a", "10.199.3.2"));
    EXPECT_EQ(routeTo("10.199.4.2").value("dev", ""), "veth-a");
}

TEST_F(TunnelSettingsNetns, DefaultRouteGoesInFrontAndTheOldOneComesBack) {
    auto settings = establish("10.199.3.2", {{"0.0.0.0", 0}});
    const std::string dev = settings->interfaceName();
    EXPECT_EQ(routeTo("192.0.2.1").value("dev", ""), dev);
    // A directly reachable server: host route through the link itself, no gateway.
    EXPECT_TRUE(hasRoute("10.199.3.2", "veth-a")) << routes().dump();
    EXPECT_EQ(routeTo("10.199.3.2").value("dev", ""), "veth-a");

    settings->teardown();
    settings->teardown();  // idempotent
    EXPECT_FALSE(linkExists(dev));
    EXPECT_EQ(routeTo("192.0.2.1").value("dev", ""), "veth-a");
    EXPECT_TRUE(hasRoute("default", "veth-a", "10.199.3.2"));
    EXPECT_FALSE(hasRoute("10.199.3.2", "veth-a")) << routes().dump();
    EXPECT_FALSE(settings->tunnelFd());
}

TEST_F(TunnelSettingsNetns, StopsAfterTheDataPlaneClosedItsDescriptor) {
    auto settings = establish("10.199.4.2", {{"10.199.200.0", 24}});
    const std::string dev = settings->interfaceName();
    settings->tunnelFd().reset();  // the data plane's copy comes and goes
    EXPECT_TRUE(linkExists(dev));
    settings.reset();
    EXPECT_FALSE(linkExists(dev));
    EXPECT_FALSE(hasRoute("10.199.4.2", "veth-a", "10.199.3.2"));
}

TEST_F(TunnelSettingsNetns, UnreachableServerFailsAndLeavesNothing) {
    client_->ip({"route", "del", "default"});
    std::string error;
    const auto before = client_->ipJson({"link", "show"}).size();
    auto settings = establish("192.0.2.50", {{"10.199.200.0", 24}}, &error);
    EXPECT_NE(error.find("no route to the access server 192.0.2.50"), std::string::npos) << error;
    EXPECT_EQ(client_->ipJson({"link", "show"}).size(), before);
    EXPECT_EQ(settings->interfaceName(), "");
    EXPECT_NE(settings->setMtu(1400), "") << "one establish per object";
}

TEST_F(TunnelSettingsNetns, RefusesBadDeviceNames) {
    client_->runInside([&] {
        auto settings = createTunnelNetworkSettings({"bad/name%d"});
        ASSERT_EQ(settings->setIpv4Address("10.199.100.5", 32), "");
        EXPECT_NE(settings->establish().find("invalid device name"), std::string::npos);
    });
}

// Every prefix length of the tunnel's own address on a real tun through this
// code: the setter refuses exactly the one the device cannot take (netlink
// asked for length 0 answers "Missing attribute"); every other is applied.
TEST_F(TunnelSettingsNetns, EveryPrefixLengthTheSetterTakesIsApplied) {
    std::vector<int> refused;
    for (int length = 0; length <= 32; ++length) {
        SCOPED_TRACE(length);
        std::string dev;
        client_->runInside([&] {
            auto settings = createTunnelNetworkSettings();
            ASSERT_EQ(settings->setTunnelRemoteAddress("10.199.4.2"), "");
            if (!settings->setIpv4Address("10.199.100.5", length).empty()) {
                refused.push_back(length);
                return;
            }
            ASSERT_EQ(settings->addIncludedRoute("10.199.200.0", 24), "");
            ASSERT_EQ(settings->establish(), "");
            dev = settings->interfaceName();
            const json addresses =
                client_->ipJson({"-4", "addr", "show", "dev", dev}).at(0).at("addr_info");
            ASSERT_EQ(addresses.size(), 1u);
            EXPECT_EQ(addresses[0].value("prefixlen", -1), length);
            EXPECT_EQ(routeTo("10.199.4.2").value("dev", ""), "veth-a");
        });
        if (!dev.empty()) {
            EXPECT_FALSE(linkExists(dev));
        }
    }
    EXPECT_EQ(refused, std::vector<int>{0});
}

// The tunnel's address cannot be the access server's, in either order of the
// setters: on the device it would make the server local.
TEST_F(TunnelSettingsNetns, TheAccessServersAddressIsNoTunnelAddress) {
    std::unique_ptr<TunnelNetworkSettings> settings;
    client_->runInside([&] {
        settings = createTunnelNetworkSettings();
        ASSERT_EQ(settings->setTunnelRemoteAddress("10.199.4.2"), "");
        EXPECT_EQ(settings->setIpv4Address("10.199.4.2", 32),
                  "tunnel address: 10.199.4.2 is the access server's own address: on the tunnel "
                  "device it would make the server local, and no datagram would leave for it");
        ASSERT_EQ(settings->setIpv4Address("10.199.4.3", 24), "");
        EXPECT_NE(settings->setTunnelRemoteAddress("10.199.4.3"), "");
        ASSERT_EQ(settings->establish(), "");
    });
    // The refused setters changed nothing: the host route goes to the first server.
    EXPECT_TRUE(hasRoute("10.199.4.2", "veth-a", "10.199.3.2")) << routes().dump();
    EXPECT_FALSE(hasRoute("10.199.4.3", "veth-a", "10.199.3.2")) << routes().dump();
}

}  // namespace
}  // namespace mirel::platform
