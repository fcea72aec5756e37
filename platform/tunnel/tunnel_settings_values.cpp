#include "platform/tunnel/tunnel_settings_values.h"

#include <algorithm>

namespace mirel::platform {

namespace {

std::string checkPrefixLength(int length) {
    if (length < 0 || length > 32)
        return "invalid prefix length " + std::to_string(length) + " (0 to 32)";
    return {};
}

// Blocks that no tunnel carries: the kernel keeps loopback to itself, multicast
// and the limited broadcast never leave through a point-to-point device, and
// 0/8 and 240/4 are no destinations at all. A route inside one, or a tunnel
// address in one, can only be a fault or an attempt to take local traffic.
struct blockedRange {
    std::uint32_t network;
    int length;
    const char* name;
};
constexpr blockedRange kNeverThroughTheTunnel[] = {
    {0x00000000u, 8, "\"this network\" 0.0.0.0/8"},
    {0x7f000000u, 8, "loopback 127.0.0.0/8"},
    {0xe0000000u, 4, "multicast 224.0.0.0/4"},
    {0xf0000000u, 4, "reserved 240.0.0.0/4 (with the broadcast 255.255.255.255)"},
};

// The blocked range that holds all of `prefix`, or nullptr. A shorter prefix
// that merely covers one (0.0.0.0/0, 128.0.0.0/1) is a sound route: the
// kernel's own routes for these ranges stay more specific.
const blockedRange* blockedRangeHolding(const Ipv4Prefix& prefix) {
    for (const auto& range : kNeverThroughTheTunnel)
        if (prefix.length >= range.length &&
            (prefix.address & prefixMask(range.length)) == range.network)
            return &range;
    return nullptr;
}

}  // namespace

std::string TunnelSettingsValues::setRemoteAddress(std::string_view ipv4) {
    std::string error;
    auto parsed = parseIpv4Address(ipv4, &error);
    if (!parsed)
        return "tunnel remote address: " + error;
    if (*parsed == 0 || *parsed == 0xffffffffu)
        return "tunnel remote address: " + ipv4Text(*parsed) + " is not a host";
    remote_address = parsed;
    return {};
}

std::string TunnelSettingsValues::setMtu(int value) {
    if (value < kMinMtu || value > kMaxMtu)
        return "invalid MTU " + std::to_string(value) + " (" + std::to_string(kMinMtu) + " to " +
               std::to_string(kMaxMtu) + ")";
    mtu = value;
    return {};
}

std::string TunnelSettingsValues::setAddress(std::string_view ipv4, int prefix_length) {
    std::string error = checkPrefixLength(prefix_length);
    if (!error.empty())
        return "tunnel address: " + error;
    auto parsed = parseIpv4Address(ipv4, &error);
    if (!parsed)
        return "tunnel address: " + error;
    if (*parsed == 0)
        return "tunnel address: 0.0.0.0 is not a host";
    if (const auto* range = blockedRangeHolding({*parsed, 32}))
        return "tunnel address: " + ipv4Text(*parsed) + " lies in " + range->name +
               ", which no tunnel carries";
    address = Ipv4Prefix{*parsed, prefix_length};
    return {};
}

std::string TunnelSettingsValues::addIncludedRoute(std::string_view destination,
                                                   int prefix_length) {
    std::string error = checkPrefixLength(prefix_length);
    if (!error.empty())
        return "included route: " + error;
    auto parsed = parseIpv4Address(destination, &error);
    if (!parsed)
        return "included route: " + error;
    const Ipv4Prefix route = Ipv4Prefix{*parsed, prefix_length}.network();
    if (const auto* range = blockedRangeHolding(route))
        return "included route: " + route.text() + " lies in " + range->name +
               ", which no tunnel carries";
    if (std::find(included_routes.begin(), included_routes.end(), route) == included_routes.end())
        included_routes.push_back(route);
    return {};
}

}  // namespace mirel::platform
