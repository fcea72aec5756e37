/*
 * Converts the access server's address between "host:port" text, socket addresses and raw bytes.
 * Both parseEndpoint and fromSockaddr pass IPv6 bytes through assignIPv6, so an IPv4-mapped
 * address ends up in the 4-byte form. sameAddress therefore matches it against the same address
 * given as IPv4, and toSockaddr gives back the family that form implies.
 */
#include "mirel/netio/endpoint.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <charconv>
#include <cstring>

#include "mirel/base/util.h"

namespace mirel {
namespace {

// Keeps an IPv6 address, in its 4-byte form when it is IPv4-mapped. True when
// it stays an IPv6 address.
bool assignIPv6(nativeEndpoint& endpoint, const std::uint8_t* bytes) {
    static const std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes, mapped, 12) == 0) {
        std::memcpy(endpoint.IP.data(), bytes + 12, 4);
        endpoint.ipLength = 4;
        return false;
    }
    std::memcpy(endpoint.IP.data(), bytes, 16);
    endpoint.ipLength = 16;
    return true;
}

}  // namespace

std::vector<std::uint8_t> nativeEndpoint::DstToBytes() const {
    std::vector<std::uint8_t> out(IP.begin(), IP.begin() + ipLength);
    out.push_back(static_cast<std::uint8_t>(Port & 0xff));
    out.push_back(static_cast<std::uint8_t>(Port >> 8));
    return out;
}

std::string nativeEndpoint::DstToString() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (ipLength == 4) {
        inet_ntop(AF_INET, IP.data(), text, sizeof text);
        return std::string(text) + ":" + std::to_string(Port);
    }
    inet_ntop(AF_INET6, IP.data(), text, sizeof text);
    std::string host = text;
    // The zone follows '%' inside the brackets, as in "[fe80::1%eth0]:51820".
    if (!Zone.empty())
        host += "%" + Zone;
    return "[" + host + "]:" + std::to_string(Port);
}

socklen_t nativeEndpoint::toSockaddr(sockaddr_storage& out) const {
    // Zeroing first leaves sin_zero, the flow info and an unset scope at 0.
    std::memset(&out, 0, sizeof out);
    if (ipLength == 4) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&out);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(Port);
        std::memcpy(&sin->sin_addr, IP.data(), 4);
        return sizeof(sockaddr_in);
    }
    if (ipLength == 16) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(Port);
        std::memcpy(&sin6->sin6_addr, IP.data(), 16);
        if (!Zone.empty())
            sin6->sin6_scope_id = if_nametoindex(Zone.c_str());
        return sizeof(sockaddr_in6);
    }
    // ipLength 0, as fromSockaddr leaves it for any other family, yields length 0.
    return 0;
}

nativeEndpoint nativeEndpoint::fromSockaddr(const sockaddr_storage& address) {
    nativeEndpoint endpoint;
    if (address.ss_family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(&address);
        std::memcpy(endpoint.IP.data(), &sin->sin_addr, 4);
        endpoint.ipLength = 4;
        endpoint.Port = ntohs(sin->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&address);
        assignIPv6(endpoint, sin6->sin6_addr.s6_addr);
        endpoint.Port = ntohs(sin6->sin6_port);
    }
    return endpoint;
}

bool nativeEndpoint::sameAddress(const nativeEndpoint& other) const {
    // Only the first ipLength bytes are compared, so leftover bytes past a 4-byte address do not
    // matter.
    return ipLength == other.ipLength && Port == other.Port &&
           std::memcmp(IP.data(), other.IP.data(), ipLength) == 0;
}

std::optional<nativeEndpoint> parseEndpoint(std::string_view text, std::string* error) {
    auto fail = [&](std::string reason) -> std::optional<nativeEndpoint> {
        if (error)
            *error = std::move(reason);
        return std::nullopt;
    };
    // The text is split at the last colon, so IPv6 colons inside brackets stay with the host.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return fail("address " + std::string(text) + ": missing port in address");
    std::string_view host = text.substr(0, colon);
    const std::string_view port_text = text.substr(colon + 1);
    const bool bracketed = !host.empty() && host.front() == '[';
    if (bracketed) {
        if (host.size() < 2 || host.back() != ']')
            return fail("address " + std::string(text) + ": missing ']' in address");
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return fail("address " + std::string(text) + ": too many colons in address");
    }
    std::string zone;
    std::string_view literal = host;
    const auto percent = host.rfind('%');
    if (percent != std::string_view::npos && percent > 0 &&
        host.find(':') != std::string_view::npos) {
        zone = std::string(host.substr(percent + 1));
        literal = host.substr(0, percent);
    }
    // The whole literal counts: a NUL inside never cuts it short.
    const auto address = parseIpAddress(literal);
    if (!address || address->size != (bracketed ? 16 : 4) || zone.find('\0') != std::string::npos)
        return fail("Failed to parse IP address: " + std::string(host));
    nativeEndpoint endpoint;
    if (address->size == 4) {
        std::memcpy(endpoint.IP.data(), address->bytes.data(), 4);
        endpoint.ipLength = 4;
    } else if (assignIPv6(endpoint, address->bytes.data())) {
        endpoint.Zone = zone;
    }
    unsigned port = 0;
    const auto [end, ec] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
        port > 65535)
        return fail("address " + std::string(text) + ": invalid port");
    endpoint.Port = static_cast<std::uint16_t>(port);
    return endpoint;
}

}  // namespace mirel
