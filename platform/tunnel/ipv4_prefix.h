#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mirel/base/util.h"

namespace mirel::platform {

// An IPv4 address with a prefix length, as the tunnel settings use them.
// `address` is in host byte order.
struct Ipv4Prefix {
    std::uint32_t address = 0;
    int length = 32;

    // The address with the bits beyond the prefix cleared.
    Ipv4Prefix network() const;
    std::string addressText() const;
    std::string text() const;  // "a.b.c.d/len"

    bool operator==(const Ipv4Prefix&) const = default;
};

// Dotted-quad IPv4 text ("10.1.2.3"; no octal, hex or short forms).
std::optional<std::uint32_t> parseIpv4Address(std::string_view text, std::string* error = nullptr);
// "a.b.c.d/len" as the core's one prefix parser reads it (parseIpPrefix), IPv4 only.
// Any length 0 to 32 is read; `error` names the lengths from `shortest` on,
// those the caller's use takes (a route may be /0, a tunnel address not).
std::optional<Ipv4Prefix> parseIpv4Prefix(std::string_view text, std::string* error = nullptr,
                                          int shortest = 0);

// The 32-bit mask with the `length` most significant bits set (host byte order).
// REQUIRES: 0 <= length <= 32.
std::uint32_t prefixMask(int length);
// The mask as "%d.%d.%d.%d": 24 gives "255.255.255.0", 0 gives "0.0.0.0".
// REQUIRES: 0 <= length <= 32.
std::string dottedMask(int length);
using mirel::ipv4Text;

}  // namespace mirel::platform
