#include "platform/tunnel/ipv4_prefix.h"

#include <cstdio>

#include "mirel/base/shown_text.h"
#include "mirel/base/util.h"

namespace mirel::platform {

std::uint32_t prefixMask(int length) {
    if (length <= 0)
        return 0;
    if (length >= 32)
        return 0xffffffffu;
    return ~((1u << (32 - length)) - 1);
}

std::string ipv4Text(std::uint32_t address) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", address >> 24, (address >> 16) & 255,
                  (address >> 8) & 255, address & 255);
    return buffer;
}

std::string dottedMask(int length) {
    return ipv4Text(prefixMask(length));
}

Ipv4Prefix Ipv4Prefix::network() const {
    return {address & prefixMask(length), length};
}
std::string Ipv4Prefix::addressText() const {
    return ipv4Text(address);
}
std::string Ipv4Prefix::text() const {
    return ipv4Text(address) + "/" + std::to_string(length);
}

std::optional<std::uint32_t> parseIpv4Address(std::string_view text, std::string* error) {
    // The one whole-text check of the agent and the helper.
    const auto address = ipv4AddressValue(text);
    if (!address && error)
        *error = "invalid IPv4 address \"" + shownText(text) + "\"";
    return address;
}

std::optional<int> parsePrefixLength(std::string_view text, std::string* error) {
    const auto refuse = [&]() -> std::optional<int> {
        if (error)
            *error = "invalid prefix length \"" + shownText(text) + "\" (0 to 32)";
        return std::nullopt;
    };
    // Two digits at most, judged before any is added: a longer text never reaches the sum.
    if (text.empty() || text.size() > 2)
        return refuse();
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return refuse();
        value = value * 10 + (c - '0');
    }
    if (value > 32)
        return refuse();
    return value;
}

std::optional<Ipv4Prefix> parseIpv4Prefix(std::string_view text, std::string* error) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) {
        if (error)
            *error = "\"" + shownText(text) + "\" is not of the form a.b.c.d/len";
        return std::nullopt;
    }
    auto address = parseIpv4Address(text.substr(0, slash), error);
    if (!address)
        return std::nullopt;
    auto length = parsePrefixLength(text.substr(slash + 1), error);
    if (!length)
        return std::nullopt;
    return Ipv4Prefix{*address, *length};
}

}  // namespace mirel::platform
