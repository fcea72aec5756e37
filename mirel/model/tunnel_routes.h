#pragma once

#include <string>
#include <vector>

namespace mirel {

// The routes the tunnel carries: the controller's `routes` ("a.b.c.d/len"),
// then a host route ("a.b.c.d/32") for each of the pushed `dnsServers` that no
// route covers. While connected names are asked of those servers, so they must
// be reached through the tunnel whatever the pushed routes hold; the tunnel
// helper adds, marks and removes these routes like the others, and its data
// plane accepts their answers.
//
// A server is left out (and keeps its own way) when it is not a dotted IPv4
// address, is the access server `serverIp` (its datagrams must stay outside the
// tunnel), or is an address no host route may send into a tunnel: 0.0.0.0/8,
// loopback, link-local, multicast and above. Repeated servers give one route.
// Route texts that do not parse cover nothing and are passed on unchanged.
std::vector<std::string> tunnelRouteEntries(const std::vector<std::string>& routes,
                                            const std::vector<std::string>& dnsServers,
                                            const std::string& serverIp);

}  // namespace mirel
