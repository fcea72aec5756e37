#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tunnel/ipv4_prefix.h"

namespace mirel::platform {

// The validated values behind a TunnelNetworkSettings builder, shared by every
// implementation so they all accept and refuse the same input. Setters return
// an empty text on success, otherwise the reason, and then change nothing.
struct TunnelSettingsValues {
    static constexpr int kMinMtu = 68;  // smallest MTU IPv4 allows
    static constexpr int kMaxMtu = 65535;

    std::optional<std::uint32_t> remote_address;  // host byte order
    std::optional<int> mtu;
    std::optional<Ipv4Prefix> address;
    std::vector<Ipv4Prefix> included_routes;  // network addresses, in order, no repeats

    std::string setRemoteAddress(std::string_view ipv4);
    std::string setMtu(int value);
    std::string setAddress(std::string_view ipv4, int prefix_length);
    std::string addIncludedRoute(std::string_view destination, int prefix_length);
};

}  // namespace mirel::platform
