#include "mirel/tunnel/tunnel_start.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "mirel/base/logger.h"
#include "mirel/netio/endpoint.h"

namespace mirel {
namespace {

// Decimal digits only (no sign, blank or prefix), at most `limit`.
std::optional<unsigned> parseDecimal(std::string_view text, unsigned limit) {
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
// addresses reach others than the access server.
std::string unusableDestination(const nativeEndpoint& endpoint) {
    if (endpoint.Port == 0)
        return "port 0 is not a server port";
    const auto* ip = endpoint.IP.data();
    if (endpoint.isIPv4()) {
        const std::uint32_t value = loadBe32(ip);
        if (value == 0)
            return "unspecified address";
        if (value == 0xffffffffu)
            return "broadcast address";
        if ((ip[0] & 0xf0) == 0xe0)
            return "multicast address";
        return {};
    }
    if (std::all_of(ip, ip + 16, [](std::uint8_t b) { return b == 0; }))
        return "unspecified address";
    if (ip[0] == 0xff)
        return "multicast address";
    return {};
}

}  // namespace

bool tunnelParametersComplete(const tunnelInfo& info) {
    return !info.TunnelPort.empty() && !info.ServerPort.empty() && !info.TunnelIp.empty() &&
           !info.ServerIp.empty() && info.RouteEntries && !info.RouteEntries->empty() &&
           !info.ZantivpnKey.empty() && info.TunnelKeyIndex != 0;
}

std::optional<parsedRoute> parseRoute(std::string_view text, std::string* error) {
    auto fail = [&](const std::string& reason) -> std::optional<parsedRoute> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    const auto slash = text.find('/');
    if (slash == std::string_view::npos)
        return fail("invalid CIDR address: " + std::string(text));
    const std::string literal(text.substr(0, slash));
    parsedRoute route;
    if (inet_pton(AF_INET, literal.c_str(), route.address.data()) == 1) {
        route.size = 4;
    } else if (literal.find(':') != std::string::npos &&
               inet_pton(AF_INET6, literal.c_str(), route.address.data()) == 1) {
        route.size = 16;
    } else {
        return fail("invalid CIDR address: " + std::string(text));
    }
    const auto length = parseDecimal(text.substr(slash + 1), static_cast<unsigned>(route.size * 8));
    if (!length)
        return fail("invalid CIDR address: " + std::string(text));
    route.length = *length;
    // The network address: clear every bit beyond the prefix.
    for (std::size_t i = 0; i < route.size; ++i) {
        const unsigned first = static_cast<unsigned>(i * 8);
        if (route.length >= first + 8)
            continue;
        const unsigned keep = route.length > first ? route.length - first : 0;
        route.address[i] &= static_cast<std::uint8_t>(0xff00u >> keep);
    }
    return route;
}

std::string routeListText(const std::vector<std::string>& routes) {
    std::string text = "[";
    for (std::size_t i = 0; i < routes.size(); ++i) {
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
        logMessagef(LogError, "Failed to parse listen_port %s : %s", text.c_str(), error.c_str());
        return error;
    }
    logMessage(LogDebug, "UAPI: Updating listen port");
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
        logMessagef(LogError, "Failed to create new peer: %s", error.c_str());
        return error;
    }
    logMessage(LogDebug, "Peer - UAPI: Created");
    logMessage(LogDebug, "Peer - UAPI: Updating endpoint");
    const auto parsed = parseEndpoint(endpoint, &error);
    if (parsed)
        error = unusableDestination(*parsed);
    if (!error.empty()) {
        logMessagef(LogError, "Failed to set endpoint %s : %s", endpoint.c_str(), error.c_str());
        return error;
    }
    peer->setEndpoint(*parsed);
    for (const auto& text : routes) {
        const auto route = parseRoute(text, &error);
        if (!route) {
            logMessagef(LogError, "Failed to set allowed %s : %s", text.c_str(), error.c_str());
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
    device.unsafeRemovePeer(device.peer());
    return parsePeerEndpoint(device, endpoint, routes, keys);
}

}  // namespace mirel
