#pragma once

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
// The IPv4 address that the whole of `text` is, in host byte order; nothing
// when isIpv4Address(text) is false.
std::optional<std::uint32_t> ipv4AddressValue(std::string_view text);

// Why the address literal `text` cannot be a DNS server that another host
// answers at; empty when it can. Refused: text that is no address literal,
// "this network" (0.0.0.0/8, ::), loopback (127.0.0.0/8, ::1), multicast
// (224.0.0.0/4, ff00::/8) and the broadcast address, also IPv4-mapped.
std::string dnsServerRefusal(std::string_view text);

// The entries that are textual IPv4 or IPv6 addresses, in order, duplicates kept.
std::vector<std::string> removeInvalidIp(const std::vector<std::string>& list);

// `list` with `item` appended unless an equal entry is already there.
std::vector<std::string> appendDeduplicateElement(std::vector<std::string> list,
                                                  const std::string& item);

}  // namespace mirel
