#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirel {

// "512B", "1.5KB", "1MB": bytes below 1 KiB as they are, then KiB with the
// shortest fraction, then whole MiB (remainder dropped).
std::string formatBytes(std::int64_t count);

// A new time-based (version 1) UUID in canonical lower-case text form.
std::string generateUUID();

// Address of an object on its bucket's virtual host: "scheme://bucket.host/object".
// Empty (and an error line) when `endpoint` does not hold exactly one "//".
std::string generateUrlFromKesto(std::string_view endpoint, std::string_view bucket,
                                 std::string_view object);

// The one check of address literals from peers, shared by the agent, the
// desktop program and the tunnel helper: true when the whole of `text` is an
// IPv4 (dotted decimal) or IPv6 address literal. A NUL or any other text
// around or inside it fails (no C-string view ever cuts it short).
bool isIpAddress(std::string_view text);
bool isIpv4Address(std::string_view text);
// The longest text isIpAddress takes: an IPv6 address written in full with an
// IPv4 tail ("2001:0db8:0000:0000:0000:ffff:192.168.100.200").
inline constexpr std::size_t kMaxIpAddressText = 45;
// The IPv4 address that the whole of `text` is, in host byte order; nothing
// when isIpv4Address(text) is false.
std::optional<std::uint32_t> ipv4AddressValue(std::string_view text);

// An address literal's bytes in network order: 4 for IPv4, 16 for IPv6.
struct ipAddressBytes {
    std::array<std::uint8_t, 16> bytes{};
    std::uint8_t size = 0;  // 4 or 16

    // The IPv4 address in host byte order. REQUIRES: size == 4.
    std::uint32_t ipv4() const;
    bool operator==(const ipAddressBytes&) const = default;
};
// The address that the whole of `text` is (see isIpAddress); nothing otherwise.
std::optional<ipAddressBytes> parseIpAddress(std::string_view text);

// The one prefix parser of routes and tunnel addresses, wherever they arrive:
// an address literal, "/" and a length of decimal digits in its shortest form
// ("0", "8", "32": no sign, blank or leading zero, since "010" reads as octal
// to some tools), at most the family's bits. The whole text counts.
struct ipPrefix {
    ipAddressBytes address;
    unsigned length = 0;

    // The address with every bit beyond the length cleared.
    ipPrefix network() const;
    bool operator==(const ipPrefix&) const = default;
};
std::optional<ipPrefix> parseIpPrefix(std::string_view text);
// A prefix length as parseIpPrefix reads it, at most `bits`.
std::optional<unsigned> parsePrefixLength(std::string_view text, unsigned bits);

// "a.b.c.d" of an IPv4 address in host byte order.
std::string ipv4Text(std::uint32_t address);
// The mask of the `length` most significant bits (host byte order); 32 and
// more give all bits.
std::uint32_t ipv4PrefixMask(unsigned length);

// The rules of what the tunnel can use, one per kind of value, shared by the
// agent (what it keeps of the controller's pushes) and the helper (what it
// applies): an empty text when the value can be used, else why not. The IPv4
// forms take the address in host byte order.
//
// A route through the tunnel: an IPv4 prefix (parseIpPrefix) that does not lie
// wholly inside "this network" 0.0.0.0/8, loopback 127.0.0.0/8, multicast
// 224.0.0.0/4 or the reserved 240.0.0.0/4 (with the broadcast address). A
// shorter prefix that merely covers one (0.0.0.0/0) is a sound route.
std::string routeRefusal(std::string_view text);
std::string ipv4RouteRefusal(std::uint32_t address, unsigned length);
// The tunnel's own address with its prefix length ("a.b.c.d/len"): an IPv4
// prefix whose address lies in none of the ranges above, of a length the tun
// device takes: 1 to 32 (an address of length 0 cannot be set on it).
std::string tunnelAddressRefusal(std::string_view text);
std::string ipv4TunnelAddressRefusal(std::uint32_t address, unsigned length);
// The access server: a dotted IPv4 address (the tunnel runs over IPv4, so no
// IPv6 or IPv4-mapped form) that datagrams can be sent to: neither in "this
// network" 0.0.0.0/8, nor multicast, nor the broadcast address.
std::string accessServerRefusal(std::string_view text);
std::string ipv4AccessServerRefusal(std::uint32_t address);
// The tunnel address beside the access server, each passing its own rule: not
// the same address (on the tun it makes the server local, so no datagram
// would leave for it).
std::string ipv4TunnelBesideServerRefusal(std::uint32_t tunnelAddress, std::uint32_t accessServer);

// Why the address literal `text` cannot be a DNS server that another host
// answers at; empty when it can. Refused: text that is no address literal,
// "this network" (0.0.0.0/8, ::), loopback (127.0.0.0/8, ::1), multicast
// (224.0.0.0/4, ff00::/8) and the broadcast address, also IPv4-mapped.
std::string dnsServerRefusal(std::string_view text);
// The most entries the agent keeps of each pushed DNS list. The desktop program
// hands a list to the helper on one request line, which the helper takes up to
// the size this allows (platform/dns/dns_request_line.h).
inline constexpr std::size_t kMaxDnsEntries = 256;

// The entries that are textual IPv4 or IPv6 addresses, in order, duplicates kept.
std::vector<std::string> removeInvalidIp(const std::vector<std::string>& list);

// `list` with `item` appended unless an equal entry is already there.
std::vector<std::string> appendDeduplicateElement(std::vector<std::string> list,
                                                  const std::string& item);

}  // namespace mirel
