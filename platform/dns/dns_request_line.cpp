/*
 * Turns DNS request and answer lines into their structured form and back. parse splits a line on
 * spaces, checks the leading "dns" word and the verb, then checks each service name with
 * isServiceName and each server with isIpAddress; the first bad word rejects the whole line.
 * format joins the same words with single spaces. A failed request parse gives its reason through
 * `why`, while a failed answer parse only returns no value.
 */
#include "platform/dns/dns_request_line.h"

#include "mirel/base/shown_text.h"
#include "platform/dns/dns_backend.h"

namespace mirel::platform {

namespace {

// Runs of spaces yield empty pieces, which are dropped, so "dns  get x" still splits into three
// words; tabs do not separate words.
std::vector<std::string> splitWords(std::string_view line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < line.size()) {
        const auto end = line.find(' ', start);
        // When no space remains, npos as the count takes the rest of the line.
        const auto word = line.substr(start, end == std::string_view::npos ? end : end - start);
        if (!word.empty())
            out.emplace_back(word);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return out;
}

std::string joined(std::string head, const std::vector<std::string>& tail) {
    for (const auto& word : tail) head += ' ' + word;
    return head;
}

}  // namespace

bool isDnsLine(std::string_view line) {
    // Matches "dns" alone or followed by a space, so "dnsx" and " dns" are not DNS lines.
    return line.substr(0, 4) == "dns " || line == "dns";
}

std::string DnsRequestLine::format() const {
    switch (kind) {
        case Kind::Services:
            return "dns services";
        case Kind::Get:
            return "dns get " + service;
        case Kind::Set:
            return joined("dns set " + service, servers);
        case Kind::Restore:
            return "dns restore " + service;
    }
    // Reached only if kind holds a value outside its enumerators.
    return {};
}

std::optional<DnsRequestLine> DnsRequestLine::parse(std::string_view line, std::string& why) {
    // A trailing CR from a CRLF ending is dropped before the control-character check, so only an
    // embedded CR, or a second one, is refused.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.find_first_of("\t\n\r") != std::string_view::npos) {
        why = "a control character in the request";
        return std::nullopt;
    }
    const auto w = splitWords(line);
    if (w.size() < 2 || w[0] != "dns") {
        why = "not a DNS request";
        return std::nullopt;
    }
    DnsRequestLine request;
    // services takes no further word; "dns services x" falls through to the unknown-request
    // branch.
    if (w[1] == "services" && w.size() == 2) {
        request.kind = Kind::Services;
        return request;
    }
    if (w[1] == "get" || w[1] == "restore") {
        request.kind = w[1] == "get" ? Kind::Get : Kind::Restore;
        if (w.size() != 3) {
            why = "one service name expected";
            return std::nullopt;
        }
    } else if (w[1] == "set") {
        request.kind = Kind::Set;
        // set needs a service name but may carry zero servers.
        if (w.size() < 3) {
            why = "a service name expected";
            return std::nullopt;
        }
    } else {
        why = "unknown DNS request " + shownText(w[1]);
        return std::nullopt;
    }
    if (!isServiceName(w[2])) {
        why = "not a service name";
        return std::nullopt;
    }
    request.service = w[2];
    // Only set can reach here with more than three words, because get and restore were held to
    // exactly three.
    for (std::size_t i = 3; i < w.size(); ++i) {
        if (!isIpAddress(w[i])) {
            why = "not an IP address: " + shownText(w[i]);
            return std::nullopt;
        }
        request.servers.push_back(w[i]);
    }
    return request;
}

std::string DnsAnswerLine::format() const {
    switch (kind) {
        case Kind::Services:
            return joined("dns services", words);
        case Kind::Servers:
            return joined("dns servers", words);
        case Kind::Ok:
            return "dns ok";
        case Kind::Failed:
            // The text may quote what a member or a resolver said.
            return "dns failed " + shownLine(text);
    }
    return {};
}

std::optional<DnsAnswerLine> DnsAnswerLine::parse(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    auto w = splitWords(line);
    if (w.size() < 2 || w[0] != "dns")
        return std::nullopt;
    DnsAnswerLine answer;
    if (w[1] == "failed") {
        answer.kind = Kind::Failed;
        // Because "dns" and a space come first and w[1] matched, the first "failed" found is the
        // verb. The +6 skips it and the +1 below skips the space after it, so "dns failed no
        // helper" gives "no helper", and a bare "dns failed" gives empty text.
        const auto at = line.find("failed") + 6;
        // Shown to the user and logged as it came, so no control byte passes.
        answer.text = at < line.size() ? shownText(line.substr(at + 1)) : std::string();
        return answer;
    }
    // ok takes no further word; the default kind is already Ok.
    if (w[1] == "ok" && w.size() == 2)
        return answer;
    const bool services = w[1] == "services";
    if (!services && w[1] != "servers")
        return std::nullopt;
    answer.kind = services ? Kind::Services : Kind::Servers;
    // Each word after the verb must be a service name for services or an IP address for servers.
    // Zero words is accepted, and one bad word rejects the whole line.
    for (std::size_t i = 2; i < w.size(); ++i) {
        if (services ? !isServiceName(w[i]) : !isIpAddress(w[i]))
            return std::nullopt;
        answer.words.push_back(w[i]);
    }
    return answer;
}

}  // namespace mirel::platform
