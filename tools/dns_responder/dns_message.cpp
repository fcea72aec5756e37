/*
 * Encodes and decodes the few DNS messages that the test responder and its client exchange.
 * parseDnsQuery checks the header and reads the single question through readName. dnsReply then
 * rereads where that question ends from the same bytes and builds the reply by copying the query
 * up to that point, rewriting the flag and count bytes, and inserting at most one A record ahead
 * of any trailing records. dnsQueryA builds the client's question, and readDnsAnswer walks a
 * reply's question and answer records to the first four-byte A record.
 */
#include "tools/dns_responder/dns_message.h"

#include <arpa/inet.h>

#include <cctype>

namespace mirel::sim {
namespace {

// Size of the fixed DNS header; the question's name always starts right after it.
constexpr std::size_t kHeader = 12;

// Big-endian 16-bit value at `at`; callers must first make sure two bytes remain.
std::uint16_t word(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                      static_cast<unsigned char>(bytes[at + 1]));
}

void putWord(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xff);
}

// The end of the question's name (after its zero label), or 0 when it is
// malformed; the dotted lower-case name in `name`.
std::size_t readName(std::string_view message, std::string& name) {
    // Reads only the first name after the header. A pointer byte (above 63) is rejected, not
    // followed.
    std::size_t at = kHeader;
    while (at < message.size()) {
        const auto length = static_cast<unsigned char>(message[at]);
        // 253 is the longest dotted name. Example: labels 1 "a" and 2 "bc" start at 12, give
        // "a.bc" and return 18 (12+1+1+1+2+1).
        if (length == 0)
            return name.size() <= 253 ? at + 1 : 0;
        if (length > 63 || at + 1 + length > message.size())
            return 0;  // a compressed or truncated label
        if (!name.empty())
            name += '.';
        for (std::size_t i = at + 1; i <= at + length; ++i)
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(message[i])));
        at += 1 + length;
    }
    // Running off the end without a zero label counts as malformed.
    return 0;
}

}  // namespace

std::optional<dnsQuestion> parseDnsQuery(std::string_view message) {
    // 4096 matches the receive buffer of DnsResponder::answerOne.
    if (message.size() < kHeader || message.size() > 4096)
        return std::nullopt;
    const bool isResponse = (static_cast<unsigned char>(message[2]) & 0x80) != 0;
    // Bytes 4..9 are the question, answer and authority counts: exactly one question and no
    // records. The additional count is left free, so an EDNS record passes.
    if (isResponse || word(message, 4) != 1 || word(message, 6) != 0 || word(message, 8) != 0)
        return std::nullopt;
    dnsQuestion question;
    const std::size_t end = readName(message, question.name);
    // The type and class take the four bytes after the name; the class is not checked.
    if (end == 0 || end + 4 > message.size())
        return std::nullopt;
    question.id = word(message, 0);
    question.type = word(message, end);
    return question;
}

std::string dnsReply(std::string_view query, const dnsQuestion& question, const dnsLookup& lookup) {
    std::string unused;
    // The query must have passed parseDnsQuery, so readName cannot return 0 here.
    const std::size_t questionEnd = readName(query, unused) + 4;
    const auto address = lookup(question.name);
    in_addr answer{};
    // A known name asked with another type, or with an address that does not parse, gets success
    // with an empty answer.
    const bool answers = address && question.type == kDnsTypeA &&
                         ::inet_pton(AF_INET, address->c_str(), &answer) == 1;
    std::string reply(query.substr(0, questionEnd));
    // 0x84 sets the response and authoritative bits and clears the opcode; 0x01 is the query's
    // recursion-desired bit.
    reply[2] = static_cast<char>(0x84 | (query[2] & 0x01));  // response, authoritative, RD kept
    // Response code 3 (no such name) only when lookup found nothing.
    reply[3] = static_cast<char>(0x80 | (address ? 0 : 3));  // recursion available; no such name
    reply[6] = 0;
    reply[7] = answers ? 1 : 0;
    // The additional count in bytes 10..11 stays as the query had it, matching the trailing
    // records appended below.
    reply[8] = reply[9] = 0;
    if (answers) {
        // 0xc00c is a compression pointer to offset 12, where the question's name sits.
        putWord(reply, 0xc000 | kHeader);  // the question's name
        putWord(reply, kDnsTypeA);
        putWord(reply, 1);  // class IN
        // The TTL is 32 bits: a high word of 0, then 60.
        putWord(reply, 0);
        putWord(reply, 60);  // TTL 60 s
        putWord(reply, 4);
        // s_addr is already in network order from inet_pton.
        reply.append(reinterpret_cast<const char*>(&answer.s_addr), 4);
    }
    reply.append(query.substr(questionEnd));
    return reply;
}

std::string dnsQueryA(std::uint16_t id, const std::string& name) {
    std::string query;
    putWord(query, id);
    putWord(query, 0x0100);  // recursion desired
    putWord(query, 1);
    // Six zero bytes: no answer, authority or additional records.
    query.append(6, '\0');
    std::size_t start = 0;
    while (start < name.size()) {
        auto dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        // Example: "a.bc" becomes 1 "a" 2 "bc", then the zero label below.
        query += static_cast<char>(dot - start);
        query.append(name, start, dot - start);
        start = dot + 1;
    }
    query += '\0';
    putWord(query, kDnsTypeA);
    putWord(query, 1);
    return query;
}

dnsAnswer readDnsAnswer(std::string_view reply, std::uint16_t id) {
    // The reply must echo the id and have the response bit set.
    if (reply.size() < kHeader || word(reply, 0) != id ||
        (static_cast<unsigned char>(reply[2]) & 0x80) == 0)
        return {std::nullopt, "not a reply to the query"};
    const int rcode = static_cast<unsigned char>(reply[3]) & 0x0f;
    if (rcode == 3)
        return {std::nullopt, "no such name"};
    if (rcode != 0)
        return {std::nullopt, "answered with error code " + std::to_string(rcode)};
    std::string name;
    std::size_t at = readName(reply, name);
    // readName needs the reply's question uncompressed, as dnsReply copies it.
    if (at == 0 || word(reply, 4) != 1)
        return {std::nullopt, "the reply's question is malformed"};
    at += 4;
    // Each record's fixed part is 12 bytes: the two-byte name pointer, then type, class, a
    // four-byte TTL and the data length.
    for (std::uint16_t left = word(reply, 6); left > 0; --left) {
        // Records of this responder name the question by a pointer: two bytes.
        if (at + 12 > reply.size() || (static_cast<unsigned char>(reply[at]) & 0xc0) != 0xc0)
            return {std::nullopt, "an answer record is malformed"};
        const std::uint16_t type = word(reply, at + 2);
        const std::uint16_t length = word(reply, at + 10);
        at += 12;
        if (at + length > reply.size())
            return {std::nullopt, "an answer record is truncated"};
        // The first A record with four bytes of data wins; other records are skipped by their
        // length.
        if (type == kDnsTypeA && length == 4) {
            char text[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, reply.data() + at, text, sizeof text);
            return {std::string(text), {}};
        }
        at += length;
    }
    return {std::nullopt, "the reply holds no A record"};
}

}  // namespace mirel::sim
