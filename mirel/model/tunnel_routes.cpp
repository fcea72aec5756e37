/*
 * Builds the tunnel's route list by parsing each controller route into a numeric prefix. It then
 * appends a /32 for every usable DNS server that no prefix so far covers. Each added host route
 * joins the covered set, so a repeated server collapses into one route.
 */
#include "mirel/model/tunnel_routes.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

namespace mirel {
namespace {

struct prefix {
    std::uint32_t address = 0;  // host byte order
    int length = 0;
};

std::optional<std::uint32_t> parseAddress(const std::string& text) {
    in_addr parsed{};
    if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return std::nullopt;
    // Host byte order lets covers() mask the address as a plain number.
    return ntohl(parsed.s_addr);
}

std::optional<prefix> parsePrefix(const std::string& text) {
    const auto slash = text.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    const auto address = parseAddress(text.substr(0, slash));
    int length = -1;
    const char* first = text.data() + slash + 1;
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, length);
    // Rejects a missing or unparsable address, an empty length, trailing text such as "/24x", and
    // lengths outside 0..32, negative ones included.
    if (!address || first == last || ec != std::errc() || end != last || length < 0 || length > 32)
        return std::nullopt;
    return prefix{*address, length};
}

bool covers(const prefix& route, std::uint32_t address) {
    // Shifting a 32-bit value by 32 is undefined, so /0 gets an explicit empty mask; /24 gives
    // 0xffffff00.
    const std::uint32_t mask = route.length == 0 ? 0 : ~std::uint32_t{0} << (32 - route.length);
    return (route.address & mask) == (address & mask);
}

// Addresses that never go into a tunnel: "this network", loopback, link-local,
// multicast, reserved and broadcast.
bool routable(std::uint32_t address) {
    const std::uint32_t first = address >> 24;
    const bool linkLocal = (address >> 16) == ((169u << 8) | 254u);
    return first != 0 && first != 127 && first < 224 && !linkLocal;
}

}  // namespace

std::vector<std::string> tunnelRouteEntries(const std::vector<std::string>& routes,
                                            const std::vector<std::string>& dnsServers,
                                            const std::string& serverIp) {
    std::vector<std::string> entries = routes;
    std::vector<prefix> covered;
    for (const auto& route : routes)
        if (const auto parsed = parsePrefix(route))
            covered.push_back(*parsed);
    const auto accessServer = parseAddress(serverIp);
    for (const auto& server : dnsServers) {
        const auto address = parseAddress(server);
        // An unparsable serverIp leaves accessServer empty, which no parsed address equals, so no
        // server is skipped on its account.
        if (!address || !routable(*address) || address == accessServer)
            continue;
        if (std::any_of(covered.begin(), covered.end(),
                        [&](const prefix& route) { return covers(route, *address); }))
            continue;
        covered.push_back({*address, 32});
        entries.push_back(server + "/32");
    }
    return entries;
}

}  // namespace mirel
