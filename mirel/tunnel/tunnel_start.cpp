/*
 * Checks and applies the parameters a tunnel start receives. tunnelParametersComplete only tells
 * whether every field is present. SetTunnelInfo then runs updateListenPort, removes the device's
 * current peer and calls parsePeerEndpoint. That function creates the new peer, validates its
 * endpoint with parseEndpoint and unusableDestination, and inserts each route from parseRoute into
 * the allowed-IPs table. The first failure stops the chain and its text is returned.
 */
#include "mirel/tunnel/tunnel_start.h"

#include <algorithm>
#include <charconv>

#include "mirel/base/logger.h"
#include "mirel/base/util.h"
#include "mirel/netio/endpoint.h"

namespace mirel {
namespace {

// Decimal digits only (no sign, blank or prefix), at most `limit`.
std::optional<unsigned> parseDecimal(std::string_view text, unsigned limit) {
    // More than ten digits cannot fit the result, so such text fails before conversion; "65536"
    // with limit 65535 passes both checks and fails only on the limit.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > limit)
        return std::nullopt;
    return static_cast<unsigned>(value);
}

// Why datagrams cannot be sent to `endpoint`; empty when they can. The
// unspecified address would reach this host, and broadcast or multicast
// addresses reach others than the access server; an IPv4 server is judged by
// the rule the agent kept it by.
std::string unusableDestination(const nativeEndpoint& endpoint) {
    if (endpoint.Port == 0)
        return "port 0 is not a server port";
    const auto* ip = endpoint.IP.data();
    if (endpoint.isIPv4())
        return ipv4AccessServerRefusal(loadBe32(ip));
    // Sixteen zero bytes is the IPv6 unspecified address ::.
    if (std::all_of(ip, ip + 16, [](std::uint8_t b) { return b == 0; }))
        return "unspecified address";
    // A first byte of 0xff marks the IPv6 multicast range.
    if (ip[0] == 0xff)
        return "multicast address";
    return {};
}

}  // namespace

bool tunnelParametersComplete(const tunnelInfo& info) {
    // Checks presence only; port and address text are validated later, by SetTunnelInfo.
    return !info.TunnelPort.empty() && !info.ServerPort.empty() && !info.TunnelIp.empty() &&
           !info.ServerIp.empty() && info.RouteEntries && !info.RouteEntries->empty() &&
           !info.ZantivpnKey.empty() && info.TunnelKeyIndex != 0;
}

std::optional<parsedRoute> parseRoute(std::string_view text, std::string* error) {
    // The core's one prefix parser: the agent kept only what it reads.
    const auto prefix = parseIpPrefix(text);
    if (!prefix) {
        if (error)
            *error = "invalid CIDR address: " + std::string(text);
        return std::nullopt;
    }
    const ipPrefix network = prefix->network();
    parsedRoute route;
    route.address = network.address.bytes;
    route.size = network.address.size;
    route.length = network.length;
    return route;
}

std::string routeListText(const std::vector<std::string>& routes) {
    std::string text = "[";
    for (std::size_t i = 0; i < routes.size(); ++i) {
        // An empty list gives "[]".
        if (i)
            text += ' ';
        text += routes[i];
    }
    return text + "]";
}

std::string updateListenPort(wgDevice& device, const std::string& text) {
    const auto port = parseDecimal(text, 65535);
    if (!port) {
        const std::string error = "not a decimal port number from 0 to 65535";
        logMessage(LogError, "Failed to parse listen_port " + text + " : " + error);
        return error;
    }
    logMessage(LogDebug, "UAPI: Updating listen port");
    // The cast keeps every value, since parseDecimal already capped the port at 65535.
    if (const auto error = device.setListenPort(static_cast<std::uint16_t>(*port))) {
        logMessagef(LogDebug, "Failed to set listen_port %u : %s", *port, error.message().c_str());
        return error.message();
    }
    return {};
}

std::string parsePeerEndpoint(wgDevice& device, const std::string& endpoint,
                              const std::vector<std::string>& routes,
                              const std::array<std::string, kTunnelKeySlots>& keys) {
    logMessage(LogDebug, "UAPI: Parsing Endpoint");
    std::string error;
    peerStruct* peer = device.NewPeer(keys, error);
    if (!peer) {
        logMessage(LogError, "Failed to create new peer: " + error);
        return error;
    }
    logMessage(LogDebug, "Peer - UAPI: Created");
    logMessage(LogDebug, "Peer - UAPI: Updating endpoint");
    const auto parsed = parseEndpoint(endpoint, &error);
    // If parsing failed, error already holds its text; otherwise it is overwritten, and is empty
    // when the destination is usable.
    if (parsed)
        error = unusableDestination(*parsed);
    if (!error.empty()) {
        logMessage(LogError, "Failed to set endpoint " + endpoint + " : " + error);
        return error;
    }
    peer->setEndpoint(*parsed);
    // Routes go in one by one against the new peer; a failing route returns with the peer and the
    // routes before it already in place.
    for (const auto& text : routes) {
        const auto route = parseRoute(text, &error);
        if (!route) {
            logMessage(LogError, "Failed to set allowed " + text + " : " + error);
            return error;
        }
        device.allowedIps().Insert(
            std::span<const std::uint8_t>(route->address.data(), route->size), route->length, peer);
    }
    return {};
}

std::string SetTunnelInfo(wgDevice& device, const std::string& listenPort,
                          const std::string& endpoint, const std::vector<std::string>& routes,
                          const std::array<std::string, kTunnelKeySlots>& keys) {
    if (auto error = updateListenPort(device, listenPort); !error.empty())
        return error;
    // The listen port goes first, so a bad port leaves the current peer untouched; after this
    // removal, a later failure leaves the device without the old peer.
    device.unsafeRemovePeer(device.peer());
    return parsePeerEndpoint(device, endpoint, routes, keys);
}

}  // namespace mirel
