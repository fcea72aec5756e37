/*
 * Validates and stores the values of one tunnel's network settings. Each setter parses its text,
 * runs its checks and assigns only when every check passes, so a refused call leaves the earlier
 * value in place. The remote address and the tunnel address are checked against each other in
 * whichever order they arrive: the second one set runs ipv4TunnelBesideServerRefusal against the
 * first.
 */
#include "platform/tunnel/tunnel_settings_values.h"

#include <algorithm>

namespace mirel::platform {

namespace {

// Shared by setAddress and addIncludedRoute; for example 33 gives "invalid prefix length 33 (0 to
// 32)".
std::string checkPrefixLength(int length) {
    if (length < 0 || length > 32)
        return "invalid prefix length " + std::to_string(length) + " (0 to 32)";
    return {};
}

}  // namespace

std::string TunnelSettingsValues::setRemoteAddress(std::string_view ipv4) {
    std::string error;
    auto parsed = parseIpv4Address(ipv4, &error);
    if (!parsed)
        return "tunnel remote address: " + error;
    if (auto why = ipv4AccessServerRefusal(*parsed); !why.empty())
        return "tunnel remote address: " + why;
    if (address)
        if (auto why = ipv4TunnelBesideServerRefusal(address->address, *parsed); !why.empty())
            return "tunnel remote address: " + why;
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
    // The length is checked before the address is parsed, so the unsigned casts below never see a
    // negative value.
    std::string error = checkPrefixLength(prefix_length);
    if (!error.empty())
        return "tunnel address: " + error;
    auto parsed = parseIpv4Address(ipv4, &error);
    if (!parsed)
        return "tunnel address: " + error;
    if (auto why = ipv4TunnelAddressRefusal(*parsed, static_cast<unsigned>(prefix_length));
        !why.empty())
        return "tunnel address: " + why;
    if (remote_address)
        if (auto why = ipv4TunnelBesideServerRefusal(*parsed, *remote_address); !why.empty())
            return "tunnel address: " + why;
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
    if (auto why = ipv4RouteRefusal(*parsed, static_cast<unsigned>(prefix_length)); !why.empty())
        return "included route: " + why;
    const Ipv4Prefix route = Ipv4Prefix{*parsed, prefix_length}.network();
    if (std::find(included_routes.begin(), included_routes.end(), route) == included_routes.end())
        included_routes.push_back(route);
    return {};
}

}  // namespace mirel::platform
