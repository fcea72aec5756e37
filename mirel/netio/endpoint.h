#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirel {

// The access server's UDP address. A value type: copy it freely.
// The address is kept in its 4-byte form whenever it has one (IPv4 and
// IPv4-mapped IPv6), else as 16 bytes.
struct nativeEndpoint {
    std::array<std::uint8_t, 16> IP{};
    std::uint8_t ipLength = 0;  // 4, 16, or 0 for no address
    std::uint16_t Port = 0;
    std::string Zone;  // IPv6 scope, empty for IPv4

    bool isIPv4() const { return ipLength == 4; }
    // Nothing is cached about the source address.
    void ClearSrc() {}
    std::vector<std::uint8_t> DstIP() const { return {IP.begin(), IP.begin() + ipLength}; }
    // Address bytes, then the port's low byte, then its high byte.
    std::vector<std::uint8_t> DstToBytes() const;
    // "a.b.c.d:port" or "[v6%zone]:port".
    std::string DstToString() const;
    std::optional<std::vector<std::uint8_t>> SrcIP() const { return std::nullopt; }
    std::string SrcToString() const { return {}; }

    // Socket address for sending; returns its length (0 if no address).
    socklen_t toSockaddr(sockaddr_storage& out) const;
    // The sender of a received datagram.
    static nativeEndpoint fromSockaddr(const sockaddr_storage& address);

    // Same address and port (zone ignored).
    bool sameAddress(const nativeEndpoint& other) const;
};

// "host:port" with the host an IPv4 literal or a bracketed IPv6 literal
// (optionally "%zone"). No name resolution ever happens. std::nullopt with
// `error` set on failure ("Failed to parse IP address: <host>" for a name).
std::optional<nativeEndpoint> parseEndpoint(std::string_view text, std::string* error = nullptr);

}  // namespace mirel
