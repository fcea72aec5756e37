/*
 * Parses IPv4 and IPv6 address and prefix text and judges it for routes, tunnel addresses, access
 * and DNS servers, besides formatting byte counts, UUIDs and bucket URLs. Text goes through
 * parseIpAddress, then parsePrefixLength and parseIpPrefix; each refusal function returns an empty
 * string when the value is acceptable, or a reason to show. IPv4 values travel as host-order words
 * from ipAddressBytes::ipv4, masked by ipv4PrefixMask and checked against the blocked ranges.
 */
#include "mirel/base/util.h"

#include <arpa/inet.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cassert>

#include "mirel/base/json_writer.h"
#include "mirel/base/logger.h"

namespace mirel {

// Below 1024 the exact count in B; below 1048576 the count in KB as formatFloat64 renders it (1536
// gives 1.5); above that whole MB, truncated, so 5000000 gives 4MB. Negative counts fall in the
// first case.
std::string formatBytes(std::int64_t count) {
    if (count < 1024)
        return std::to_string(count) + "B";
    if (count < 1048576)
        return formatFloat64(static_cast<double>(count) / 1024.0) + "KB";
    return std::to_string(count / 1048576) + "MB";
}

std::string generateUUID() {
    uuid_t id;
    uuid_generate_time(id);
    // 36 characters and the NUL that uuid_unparse_lower writes.
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

std::string generateUrlFromKesto(std::string_view endpoint, std::string_view bucket,
                                 std::string_view object) {
    const auto first = endpoint.find("//");
    if (first == std::string_view::npos ||
        endpoint.find("//", first + 2) != std::string_view::npos) {
        logMessage(LogError, "Wrong format of kesto endpoint");
        return {};
    }
    std::string url(endpoint.substr(0, first));
    url += "//";
    url += bucket;
    url += '.';
    url += endpoint.substr(first + 2);
    url += '/';
    url += object;
    return url;
}

namespace {

// Empty when the IPv4 address may serve DNS; otherwise what it is, told by its top byte or, for
// multicast, its top four bits.
std::string ipv4DnsRefusal(std::uint32_t address) {
    if (address >> 24 == 0)
        return "an address of \"this network\" (0.0.0.0/8)";
    if (address >> 24 == 127)
        return "a loopback address";
    if (address >> 28 == 0xe)
        return "a multicast address";
    if (address == 0xffffffffu)
        return "the broadcast address";
    return {};
}

// Blocks that no tunnel carries: the kernel keeps loopback to itself, multicast
// and the limited broadcast never leave through a point-to-point device, and
// 0/8 and 240/4 are no destinations at all. A route inside one, or a tunnel
// address in one, can only be a fault or an attempt to take local traffic.
struct blockedRange {
    // In host order, zero beyond its first `length` bits.
    std::uint32_t network;
    unsigned length;
    const char* name;
};
constexpr blockedRange kNeverThroughTheTunnel[] = {
    {0x00000000u, 8, "\"this network\" 0.0.0.0/8"},
    {0x7f000000u, 8, "loopback 127.0.0.0/8"},
    {0xe0000000u, 4, "multicast 224.0.0.0/4"},
    {0xf0000000u, 4, "reserved 240.0.0.0/4 (with the broadcast 255.255.255.255)"},
};

// Why nothing in `address`/`length` goes through the tunnel: the blocked range
// that holds all of it, or empty.
std::string blockedRangeRefusal(std::uint32_t address, unsigned length) {
    for (const auto& range : kNeverThroughTheTunnel)
        if (length >= range.length && (address & ipv4PrefixMask(range.length)) == range.network)
            return std::string("lies in ") + range.name + ", which no tunnel carries";
    return {};
}

// The IPv4 prefix that the whole of `text` is, or why it is none, naming the
// lengths the caller takes from `shortest` on.
std::optional<ipPrefix> ipv4PrefixOf(std::string_view text, std::string& why, unsigned shortest) {
    const auto prefix = parseIpPrefix(text);
    if (!prefix || prefix->address.size != 4) {
        // `shortest` only shapes this message; the lower bound itself is checked by the caller's
        // refusal.
        why = "not an IPv4 prefix a.b.c.d/len (len " + std::to_string(shortest) + " to 32)";
        return std::nullopt;
    }
    return prefix;
}

}  // namespace

// Big-endian bytes into a host-order word: 10, 0, 0, 1 gives 0x0A000001.
std::uint32_t ipAddressBytes::ipv4() const {
    assert(size == 4);
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
}

std::string ipv4Text(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

std::uint32_t ipv4PrefixMask(unsigned length) {
    // Length 0 is answered apart because shifting a 32-bit value by 32 is undefined; longer
    // lengths are capped at 32. Length 24 gives 0xFFFFFF00.
    return length == 0 ? 0 : ~std::uint32_t{0} << (32 - std::min(length, 32u));
}

std::optional<ipAddressBytes> parseIpAddress(std::string_view text) {
    // Only an address's characters are taken, so inet_pton, which reads up to a
    // NUL, judges all of the text.
    constexpr std::string_view kIpv6Characters = "0123456789abcdefABCDEF.:";
    if (text.empty() || text.size() > kMaxIpAddressText ||
        text.find_first_not_of(kIpv6Characters) != std::string_view::npos)
        return std::nullopt;
    const std::string copy(text);
    ipAddressBytes address;
    if (text.size() <= 15 && ::inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) {
        address.size = 4;
        return address;
    }
    if (::inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1) {
        address.size = 16;
        return address;
    }
    return std::nullopt;
}

std::optional<unsigned> parsePrefixLength(std::string_view text, unsigned bits) {
    // Three digits at most are judged, so no length of text can overflow the sum.
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // `bits` is 32 or 128 from parseIpPrefix: "33" is refused for IPv4 and "129" for IPv6, while
    // "07" already fell to the leading-zero rule and "0" passes.
    if (value > bits)
        return std::nullopt;
    return value;
}

std::optional<ipPrefix> parseIpPrefix(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const auto address = parseIpAddress(text.substr(0, slash));
    if (!address)
        return std::nullopt;
    // Everything after the first slash is the length, so a second slash fails there as a
    // non-digit.
    const auto length = parsePrefixLength(text.substr(slash + 1), address->size * 8u);
    if (!length)
        return std::nullopt;
    return ipPrefix{*address, *length};
}

ipPrefix ipPrefix::network() const {
    ipPrefix out = *this;
    for (unsigned i = 0; i < address.size; ++i) {
        const unsigned first = i * 8;
        if (length >= first + 8)
            continue;
        // For /20, bytes 0 and 1 stay whole; byte 2 keeps 4 bits (0xff00 >> 4 cast to a byte is
        // 0xf0) and byte 3 keeps none (0xff00 cast to a byte is 0).
        const unsigned keep = length > first ? length - first : 0;
        out.address.bytes[i] &= static_cast<std::uint8_t>(0xff00u >> keep);
    }
    return out;
}

std::optional<std::uint32_t> ipv4AddressValue(std::string_view text) {
    const auto address = parseIpAddress(text);
    if (!address || address->size != 4)
        return std::nullopt;
    return address->ipv4();
}

bool isIpv4Address(std::string_view text) {
    return ipv4AddressValue(text).has_value();
}

bool isIpAddress(std::string_view text) {
    return parseIpAddress(text).has_value();
}

std::string ipv4RouteRefusal(std::uint32_t address, unsigned length) {
    if (length > 32)
        return "prefix length " + std::to_string(length) + " is not 0 to 32";
    const std::uint32_t network = address & ipv4PrefixMask(length);
    if (auto why = blockedRangeRefusal(network, length); !why.empty())
        return ipv4Text(network) + "/" + std::to_string(length) + " " + why;
    return {};
}

std::string routeRefusal(std::string_view text) {
    std::string why;
    const auto prefix = ipv4PrefixOf(text, why, 0);
    return prefix ? ipv4RouteRefusal(prefix->address.ipv4(), prefix->length) : why;
}

std::string ipv4TunnelAddressRefusal(std::uint32_t address, unsigned length) {
    // Passes 32, not `length`, so the single address is judged: any address inside a blocked range
    // is refused whatever its prefix.
    if (auto why = blockedRangeRefusal(address, 32); !why.empty())
        return ipv4Text(address) + " " + why;
    // Netlink takes no address of length 0 (the request lacks the length), and
    // on-link with every destination it would be no tunnel address anyway.
    if (length < 1 || length > 32)
        return "prefix length " + std::to_string(length) +
               " cannot be set on the tunnel device (1 to 32)";
    return {};
}

std::string tunnelAddressRefusal(std::string_view text) {
    std::string why;
    // Routes may be /0; no tun device takes an address of length 0.
    const auto prefix = ipv4PrefixOf(text, why, 1);
    return prefix ? ipv4TunnelAddressRefusal(prefix->address.ipv4(), prefix->length) : why;
}

// Refuses only 0/8, multicast and the broadcast address.
std::string ipv4AccessServerRefusal(std::uint32_t address) {
    if (address >> 24 == 0)
        return ipv4Text(address) + " is an address of \"this network\" (0.0.0.0/8)";
    if (address >> 28 == 0xe)
        return ipv4Text(address) + " is a multicast address";
    if (address == 0xffffffffu)
        return "255.255.255.255 is the broadcast address";
    return {};
}

std::string accessServerRefusal(std::string_view text) {
    const auto address = ipv4AddressValue(text);
    return address ? ipv4AccessServerRefusal(*address) : "not a dotted IPv4 address";
}

std::string ipv4TunnelBesideServerRefusal(std::uint32_t tunnelAddress, std::uint32_t accessServer) {
    // Only equality is refused; a tunnel prefix that merely contains the server passes here.
    if (tunnelAddress == accessServer)
        return ipv4Text(tunnelAddress) +
               " is the access server's own address: on the tunnel device it would make the "
               "server local, and no datagram would leave for it";
    return {};
}

std::string dnsServerRefusal(std::string_view text) {
    const auto address = parseIpAddress(text);
    if (!address)
        return "not an IP address";
    const auto& bytes = address->bytes;
    if (address->size == 4)
        return ipv4DnsRefusal(address->ipv4());
    // The first 12 bytes of an IPv4-mapped address (::ffff:a.b.c.d), whose last four bytes are
    // judged by the IPv4 rules.
    static const std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(mapped, mapped + 12, bytes.begin())) {
        ipAddressBytes inner;
        inner.size = 4;
        std::copy(bytes.begin() + 12, bytes.end(), inner.bytes.begin());
        return ipv4DnsRefusal(inner.ipv4());
    }
    if (bytes[0] == 0xff)
        return "a multicast address";
    // With the first 15 bytes zero, a last byte of 0 is :: and 1 is ::1; any other, such as ::2,
    // is not refused.
    if (std::all_of(bytes.begin(), bytes.begin() + 15, [](std::uint8_t b) { return b == 0; }))
        return bytes[15] == 0   ? "the unspecified address (::)"
               : bytes[15] == 1 ? "a loopback address"
                                : "";
    return {};
}

// Keeps the entries that parse as IPv4 or IPv6, in their order.
std::vector<std::string> removeInvalidIp(const std::vector<std::string>& list) {
    std::vector<std::string> valid;
    std::copy_if(list.begin(), list.end(), std::back_inserter(valid),
                 [](const std::string& entry) { return isIpAddress(entry); });
    return valid;
}

// The list is taken by value and returned with `item` appended only when no equal entry is
// present; duplicates already in it stay.
std::vector<std::string> appendDeduplicateElement(std::vector<std::string> list,
                                                  const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
    return list;
}

}  // namespace mirel
