#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/base/util.h"
#include "platform/dns/dns_backend.h"
#include "platform/tunnel/tunnel_status_line.h"

namespace mirel::platform {

// DNS lines of the helper's line protocol (platform/tunnel/tunnel_status_line.h),
// by which the desktop program, which stays unprivileged, has the running
// helper read and change the system's DNS servers:
//
// Parent -> helper (after the start options, between stop lines):
//   "dns services"                     the active services
//   "dns get <service>"                that service's own servers
//   "dns set <service> [<ip> ...]"     give it exactly these (none: clear); the
//                                      helper first keeps what it replaces
//   "dns restore <service>"            put back what it had before the first set
// Helper -> parent, one answer per request:
//   "dns services [<service> ...]"
//   "dns servers [<ip> ...]"
//   "dns ok"
//   "dns failed <why>"
// Service names are one word (isServiceName); servers are IP literals only
// (isIpAddress). Anything else is refused by both ends. The helper takes a DNS
// request of up to kMaxDnsRequestLineBytes (below); a longer one is dropped
// whole and still answered, with "dns failed", so the asking side never waits
// in vain.
struct DnsRequestLine {
    enum class Kind { Services, Get, Set, Restore };
    Kind kind = Kind::Services;
    std::string service;
    std::vector<std::string> servers;

    std::string format() const;
    // std::nullopt when `line` is not a well-formed DNS request; `why` says what is wrong.
    static std::optional<DnsRequestLine> parse(std::string_view line, std::string& why);
    bool operator==(const DnsRequestLine&) const = default;
};

struct DnsAnswerLine {
    enum class Kind { Services, Servers, Ok, Failed };
    Kind kind = Kind::Ok;
    std::vector<std::string> words;  // Services: names; Servers: addresses
    std::string text;                // Failed: why (written as shownLine writes it)

    std::string format() const;
    // std::nullopt for anything but a well-formed answer line.
    static std::optional<DnsAnswerLine> parse(std::string_view line);
    bool operator==(const DnsAnswerLine&) const = default;
};

// True when `line` is a DNS line of this protocol, as the helper tells them
// from its other requests: "dns" as its first word from its first byte.
bool isDnsLine(std::string_view line);

// The longest DNS request the desktop program sends, without its line break: a
// set of every server the agent keeps of a pushed list (kMaxDnsEntries), each
// of the longest address text, followed by the service's own servers, as many
// as the helper's answer to "dns get" can carry (a line the desktop program
// takes, TunnelStatusLine::kMaxLineBytes).
inline constexpr std::size_t kMaxDnsRequestLineBytes =
    std::string_view("dns set ").size() + kMaxServiceNameBytes +
    kMaxDnsEntries * (1 + kMaxIpAddressText) +
    (TunnelStatusLine::kMaxLineBytes - std::string_view("dns servers").size());

}  // namespace mirel::platform
