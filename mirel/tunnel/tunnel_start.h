#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/model/tunnel_info.h"
#include "mirel/tunnel/device.h"

// The settings steps of the tunnel start: listen port, peer with its endpoint,
// allowed routes. Every value comes from the desktop program over the loopback
// link and is checked here before the device uses it. Each function logs its
// own failure line and returns the error text (empty on success).
namespace mirel {

// True when the parameters hold what a start needs: listen port, server
// address and port, tunnel address, at least one route, the challenge key and a
// send key index other than 0. Logs nothing.
bool tunnelParametersComplete(const tunnelInfo& info);

// A route "address/length": the network address (bits beyond the length
// cleared; 4 bytes for IPv4, 16 for IPv6) and the length.
struct parsedRoute {
    std::array<std::uint8_t, 16> address{};
    std::size_t size = 0;  // 4 or 16
    unsigned length = 0;
};
// std::nullopt with `error` set unless `text` is an address literal, "/" and a
// decimal length within the family's bits (0-32, 0-128).
std::optional<parsedRoute> parseRoute(std::string_view text, std::string* error = nullptr);

// `wgDevice.SetTunnelInfo`: updateListenPort, removes the current peer, then
// parsePeerEndpoint with `keys` for the new peer.
std::string SetTunnelInfo(wgDevice& device, const std::string& listenPort,
                          const std::string& endpoint, const std::vector<std::string>& routes,
                          const std::array<std::string, kTunnelKeySlots>& keys);

// `wgDevice.updateListenPort`: a decimal port 0-65535 (0: the system picks one
// when the device comes up).
std::string updateListenPort(wgDevice& device, const std::string& text);

// `wgDevice.parseEndpoint`: a new peer with `keys`, its endpoint "address:port"
// (an address literal that can be sent to, a port 1-65535) and its routes.
std::string parsePeerEndpoint(wgDevice& device, const std::string& endpoint,
                              const std::vector<std::string>& routes,
                              const std::array<std::string, kTunnelKeySlots>& keys);

// The route list as the start's log line prints it: "[a b c]".
std::string routeListText(const std::vector<std::string>& routes);

}  // namespace mirel
