/*
 * Serves the DNS backend calls by sending request lines through the Requester and reading back
 * answer lines. Each method first checks the service name locally, and writes also check their
 * servers. The request then goes through ask, which turns no answer, an unparsable answer, or "dns
 * failed" into a reason. Each caller then checks that the answer's kind fits its request. Only
 * restoreServers falls back to the RestoreRunner, and only when the helper gave no answer in time.
 */
#include "platform/dns/helper_dns_backend.h"

#include "mirel/base/shown_text.h"
#include "platform/dns/dns_request_line.h"

namespace mirel::platform {

namespace {

// restoreServers compares the reason with this text to tell a silent helper from one that answered
// with a failure.
constexpr const char* kNoAnswer = "the tunnel helper gave no answer in time";

// The answer to `request`, or why there is none.
std::optional<DnsAnswerLine> ask(const HelperDnsBackend::Requester& send,
                                 const DnsRequestLine& request, std::string& why) {
    const auto line = send(request.format());
    if (!line) {
        why = kNoAnswer;
        return std::nullopt;
    }
    auto answer = DnsAnswerLine::parse(*line);
    if (!answer) {
        why = "the tunnel helper answered something else";
        return std::nullopt;
    }
    if (answer->kind == DnsAnswerLine::Kind::Failed) {
        // A failure with no text still yields a non-empty reason, so a caller that reads empty as
        // success cannot mistake it for one.
        why = answer->text.empty() ? "the tunnel helper refused" : answer->text;
        return std::nullopt;
    }
    return answer;
}

std::string checkService(const std::string& service) {
    // Empty means accepted, the same empty-on-success rule as the backend methods.
    return isServiceName(service) ? std::string() : "refused service name";
}

}  // namespace

HelperDnsBackend::HelperDnsBackend(Requester request, RestoreRunner restoreOnly)
    : request_(std::move(request)), restoreOnly_(std::move(restoreOnly)) {}

std::vector<std::string> HelperDnsBackend::activeServices() {
    std::string why;
    const auto answer = ask(request_, {DnsRequestLine::Kind::Services, {}, {}}, why);
    // This method returns no reason, so any failure or answer of the wrong kind reads as no active
    // services.
    if (!answer || answer->kind != DnsAnswerLine::Kind::Services)
        return {};
    return answer->words;
}

std::string HelperDnsBackend::readServers(const std::string& service,
                                          std::vector<std::string>& servers) {
    if (auto why = checkService(service); !why.empty())
        return why;
    std::string why;
    const auto answer = ask(request_, {DnsRequestLine::Kind::Get, service, {}}, why);
    if (!answer)
        return why;
    // A well-formed answer of another kind, such as "dns ok", is still rejected.
    if (answer->kind != DnsAnswerLine::Kind::Servers)
        return "the tunnel helper answered something else";
    servers = answer->words;
    return {};
}

std::string HelperDnsBackend::writeServers(const std::string& service,
                                           const std::vector<std::string>& servers) {
    if (auto why = checkService(service); !why.empty())
        return why;
    // Every server is checked before anything is sent, so one bad address means no request goes
    // out at all.
    for (const auto& server : servers)
        if (!isIpAddress(server))
            return "refused DNS server \"" + shownText(server) + "\": not an IP address";
    std::string why;
    const auto answer = ask(request_, {DnsRequestLine::Kind::Set, service, servers}, why);
    if (!answer)
        return why;
    // Any answer other than "dns ok" counts as a failure, with a generic reason.
    return answer->kind == DnsAnswerLine::Kind::Ok ? std::string()
                                                   : "the tunnel helper answered something else";
}

std::string HelperDnsBackend::restoreServers(const std::string& service,
                                             const std::vector<std::string>&) {
    if (auto why = checkService(service); !why.empty())
        return why;
    std::string why;
    const auto answer = ask(request_, {DnsRequestLine::Kind::Restore, service, {}}, why);
    if (answer && answer->kind == DnsAnswerLine::Kind::Ok)
        return {};
    // Only when the helper gave no answer in time does the restore fall back; a refusal's reason
    // is returned as it came.
    if (why != kNoAnswer)
        return why;
    // The helper has gone (or is on its way out): what it kept is put back by
    // its restore-only mode; a helper that restored by itself left nothing.
    return restoreOnly_ ? restoreOnly_() : why;
}

}  // namespace mirel::platform
