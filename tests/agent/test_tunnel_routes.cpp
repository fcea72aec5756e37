// The routes the tunnel helper carries: the pushed ones, and a host route to
// each pushed DNS server they leave out.
#include <gtest/gtest.h>

#include "mirel/model/tunnel_routes.h"

namespace mirel {
namespace {

using list = std::vector<std::string>;

struct routeCase {
    const char* name;
    list routes;
    list dnsServers;
    list expected;
};

class TunnelRouteEntries : public ::testing::TestWithParam<routeCase> {};

TEST_P(TunnelRouteEntries, AddHostRoutesOnlyForServersNoRouteCovers) {
    const auto& c = GetParam();
    EXPECT_EQ(tunnelRouteEntries(c.routes, c.dnsServers, "10.199.50.1"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TunnelRouteEntries,
    ::testing::Values(
        routeCase{"ServersOutsideTheRoutes",
                  {"10.199.60.0/24"},
                  {"10.8.0.53", "10.8.0.54"},
                  {"10.199.60.0/24", "10.8.0.53/32", "10.8.0.54/32"}},
        routeCase{"ServersInsideARoute",
                  {"10.199.60.0/24", "10.8.0.0/16"},
                  {"10.199.60.53", "10.8.200.1"},
                  {"10.199.60.0/24", "10.8.0.0/16"}},
        routeCase{"HostBitsOfARouteAreIgnored", {"10.8.0.77/24"}, {"10.8.0.53"}, {"10.8.0.77/24"}},
        routeCase{"ADefaultRouteCoversAll", {"0.0.0.0/0"}, {"8.8.8.8"}, {"0.0.0.0/0"}},
        routeCase{"RepeatedServerGivesOneRoute",
                  {"10.199.60.0/24"},
                  {"10.8.0.53", "10.8.0.53"},
                  {"10.199.60.0/24", "10.8.0.53/32"}},
        routeCase{"NoServers", {"10.199.60.0/24"}, {}, {"10.199.60.0/24"}},
        // The access server's own datagrams must never enter the tunnel.
        routeCase{"TheAccessServerKeepsItsOwnWay",
                  {"10.199.60.0/24"},
                  {"10.199.50.1"},
                  {"10.199.60.0/24"}},
        routeCase{"AddressesNoTunnelCarries",
                  {"10.199.60.0/24"},
                  {"127.0.0.53", "0.0.0.0", "169.254.1.1", "224.0.0.251", "255.255.255.255"},
                  {"10.199.60.0/24"}},
        // The controller's list is split at commas without trimming: what is
        // not a plain address is left to the DNS settings to refuse.
        routeCase{"TextsThatAreNoAddress",
                  {"10.199.60.0/24"},
                  {"", " 10.8.0.53", "10.8.0.54 ", "dns.example", "10.8.0", "fe80::1"},
                  {"10.199.60.0/24"}},
        routeCase{"AnUnreadableRouteCoversNothing",
                  {"10.8.0.0/33", "bad"},
                  {"10.8.0.53"},
                  {"10.8.0.0/33", "bad", "10.8.0.53/32"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirel
