#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tunnel/ipv4_prefix.h"

namespace mirel::extension {

// What the tunnel helper reads of its start options, the whole JSON reply of
// LoadVPN. Only "extra" is read; of it "localPort", "serverIp", "tunnelIp",
// "routeEntries" and "linkToken". Every one of them must be present and well
// formed: an absent key fails the start like a malformed one, so the helper
// never applies half a configuration.
struct tunnelStartOptions {
    int localPort = 0;                         // the desktop agent's loopback port, 1..65535
    std::string serverIp;                      // the access server, dotted IPv4
    platform::Ipv4Prefix tunnelIp;             // the tunnel address and its prefix length
    std::vector<platform::Ipv4Prefix> routes;  // included routes, in the list's order, at least one
    std::string linkToken;  // admits the helper to the desktop agent; never logged

    // Reads the options. On failure std::nullopt and `error` says which key is wrong.
    static std::optional<tunnelStartOptions> parse(std::string_view json, std::string* error);
};

// `getSubmask`: the dotted mask of a prefix length ("%d.%d.%d.%d"); 24 gives
// "255.255.255.0". std::nullopt outside 0..32.
std::optional<std::string> getSubmask(std::int32_t prefixLength);

}  // namespace mirel::extension
