#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirel {

inline constexpr std::size_t kTunnelKeySlots = 256;

// The tunnel parameters: written by the desktop program's controller handlers,
// carried to the tunnel helper over the loopback link, read by the data plane.
// A plain record; the record book guards its copy with the tunnel lock.
struct tunnelInfo {
    std::string ServerIp;    // IPv4 address of the access server
    std::string ServerPort;  // UDP port of the access server, decimal
    // Routes through the tunnel, "a.b.c.d/len". std::nullopt travels as null.
    std::optional<std::vector<std::string>> RouteEntries;
    std::optional<std::vector<std::string>> ExcludeRouteEntries;  // never filled
    std::string TunnelIp;     // the client's tunnel address followed by "/32"
    std::string TunnelPort;   // always "0": the system picks the local port
    std::string ZantivpnKey;  // shared key of the challenge answer
    std::array<std::string, kTunnelKeySlots> TunnelKeys;  // data key strings by slot
    std::uint32_t ZantivpnId = 0;                         // low 24 bits go into every tunnel header
    std::uint8_t TunnelKeyIndex = 0;                      // slot of the key used for sending

    // Compact JSON with the field names as keys, in field order.
    std::string toJson() const;
    // Keys match ignoring case; a wrong type, or a key list that is not exactly
    // 256 texts, fails with a reason in `error`.
    static std::optional<tunnelInfo> fromJson(std::string_view json, std::string* error = nullptr);

    bool operator==(const tunnelInfo&) const = default;
};

}  // namespace mirel
