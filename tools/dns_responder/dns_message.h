#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mirel::sim {

// The little of the DNS wire format (RFC 1035) that a test responder and its
// client need: one question, at most one A record in the answer.

// The question of a query: its name in dotted lower-case form and its type.
struct dnsQuestion {
    std::uint16_t id = 0;
    std::string name;
    std::uint16_t type = 0;
};
inline constexpr std::uint16_t kDnsTypeA = 1;

// Reads a query with exactly one question and uncompressed labels; std::nullopt
// for anything else (a response, a truncated or oversized message).
std::optional<dnsQuestion> parseDnsQuery(std::string_view message);

// The reply to `query` (which parseDnsQuery accepted): `address` (dotted IPv4)
// answers an A question; a name `address` does not know gets "no such name";
// another type of a known name an empty answer. Records after the question
// (an EDNS option) come back as they came.
using dnsLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::string dnsReply(std::string_view query, const dnsQuestion& question, const dnsLookup& lookup);

// A query for the A record of `name`, recursion desired.
std::string dnsQueryA(std::uint16_t id, const std::string& name);

// The A record of a reply to query `id` (dotted IPv4), or what is wrong with it.
struct dnsAnswer {
    std::optional<std::string> address;
    std::string error;
};
dnsAnswer readDnsAnswer(std::string_view reply, std::uint16_t id);

}  // namespace mirel::sim
