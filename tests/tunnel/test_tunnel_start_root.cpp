// The tunnel start on a real Linux tun device inside a network namespace, with
// the access-server simulator on the namespace's loopback (it echoes every
// packet back with source and destination swapped).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>

#include "tests/support/netns.h"
#include "tests/support/tun.h"
#include "tests/tunnel/data_plane_fixture.h"

namespace mirel::test {
namespace {

constexpr const char* kTun = "mtun0";

// Lists the namespace's links through ip's JSON output and compares each ifname; an entry without
// that key compares as an empty string, so it matches no real interface name.
bool linkExists(const NetNamespace& ns, const std::string& name) {
    for (const auto& link : ns.ipJson({"link", "show"}))
        if (link.value("ifname", "") == name)
            return true;
    return false;
}

sockaddr_in address(const char* ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// The helper's side of a tunnel in `ns`: tun configured as the helper would,
// the simulator on 127.0.0.1, the data plane started there.
struct TunnelInNamespace {
    explicit TunnelInNamespace(std::vector<std::string> routes = {"10.99.0.0/16"}) {
        ns.enablePingSockets();
        ns.runInside([&] {
            sim::AccessServerSim::Options options;
            options.params = testTunnelInfo();
            sim = std::make_unique<sim::AccessServerSim>(options);
            // The descriptor is released from its owner, so nothing in this struct closes it; the
            // tests expect the plane to close it on stop or on a failed start, which is what makes
            // the link disappear.
            fd = openTun(kTun).release();
        });
        ns.ip({"addr", "add", "10.77.0.2/24", "dev", kTun});
        ns.ip({"link", "set", kTun, "mtu", "1340", "up"});
        ns.ip({"route", "add", "10.99.0.0/16", "dev", kTun});
        // The start parameters point at the simulator's port on the namespace's loopback.
        tunnelInfo info = startParameters(sim->port());
        info.RouteEntries = routes;
        info.TunnelIp = "10.77.0.2/32";
        run.setParameters(info);
    }
    ~TunnelInNamespace() {
        run.helper.reset();
        if (sim)
            sim->stop();
    }
    std::int64_t start() {
        std::int64_t result = -1;
        // turnOn runs inside the namespace, where the simulator listens on 127.0.0.1.
        ns.runInside([&] { result = run.plane->turnOn(fd); });
        return result;
    }

    NetNamespace ns;
    std::unique_ptr<sim::AccessServerSim> sim;
    int fd = -1;
    HelperPlane run{fastStart(), false};
};

TEST(TunnelStartRoot, DatagramsCrossARealTunAndTheStopRemovesTheInterface) {
    MIREL_REQUIRE_ROOT();
    TunnelInNamespace tunnel;
    ASSERT_GE(tunnel.fd, 0);
    ASSERT_EQ(tunnel.start(), code::Success);
    EXPECT_TRUE(tunnel.run.plane->running());

    // One UDP socket on the tunnel address: what it sends to 10.99.0.5 comes back
    // from there to the same port.
    tunnel.ns.runInside([&] {
        UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const auto local = address("10.77.0.2", 40404);
        ASSERT_EQ(::bind(s.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
        const auto remote = address("10.99.0.5", 40404);
        // Each of the 20 datagrams waits up to 5 s for its echo before the next is sent, so a lost
        // one fails at its own index; because the simulator swaps source and destination, the
        // reply reaches this socket from 10.99.0.5.
        for (int i = 0; i < 20; ++i) {
            const std::string payload = "datagram " + std::to_string(i);
            ASSERT_EQ(::sendto(s.get(), payload.data(), payload.size(), 0,
                               reinterpret_cast<const sockaddr*>(&remote), sizeof remote),
                      static_cast<ssize_t>(payload.size()));
            pollfd p{s.get(), POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 5000), 1) << "no echo of datagram " << i;
            char buffer[256];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const auto n = ::recvfrom(s.get(), buffer, sizeof buffer, 0,
                                      reinterpret_cast<sockaddr*>(&from), &length);
            ASSERT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), payload);
            char text[INET_ADDRSTRLEN];
            EXPECT_STREQ(inet_ntop(AF_INET, &from.sin_addr, text, sizeof text), "10.99.0.5");
        }
    });
    // At least one opened data message per datagram sent; other traffic may push the count higher.
    EXPECT_GE(tunnel.sim->counters().dataOpened.load(), 20u);

    // Quality records: the out-band series reaches the simulator's address too.
    ASSERT_TRUE(eventually([&] { return tunnel.run.records().size() >= 2; }, 15s));
    const auto record = tunnel.run.records().back();
    EXPECT_EQ(record.InBandLoss, 0);
    EXPECT_EQ(record.OutBandLoss, 0);
    EXPECT_GT(record.RxBytes, 0);

    tunnel.run.plane->turnOff();
    EXPECT_FALSE(tunnel.run.plane->running());
    // The link vanishes only once the tun's last descriptor is closed, so its absence shows
    // turnOff closed the one handed over at start.
    EXPECT_TRUE(eventually([&] { return !linkExists(tunnel.ns, kTun); }))
        << "the descriptor outlived the stop";
}

TEST(TunnelStartRoot, AStartThatFailsAfterTheDeviceWasMadeClosesTheTun) {
    MIREL_REQUIRE_ROOT();
    // A /40 prefix is longer than an IPv4 address allows, so the start fails with TunInvalid after
    // the device already exists, which the linkExists assertion before the start confirms.
    TunnelInNamespace tunnel({"10.99.0.0/16", "10.98.0.0/40"});
    ASSERT_GE(tunnel.fd, 0);
    ASSERT_TRUE(linkExists(tunnel.ns, kTun));
    EXPECT_EQ(tunnel.start(), code::TunInvalid);
    EXPECT_FALSE(tunnel.run.plane->running());
    EXPECT_TRUE(eventually([&] { return !linkExists(tunnel.ns, kTun); }))
        << "the failed start left the tun device open";
    // A zero online count shows the failed start never brought the tunnel online at the simulator.
    EXPECT_EQ(tunnel.sim->counters().online.load(), 0u);
}

}  // namespace
}  // namespace mirel::test
