// "dns ..." lines: requests reach the privileged helper from any member of its
// group, answers reach the desktop program. Whatever is accepted holds only
// the characters of names and addresses and reads back the same; a refusal's
// reason and a "failed" answer, read or written, hold no control character
// (C1 included).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mirel/base/shown_text.h"
#include "platform/dns/dns_backend.h"
#include "platform/dns/dns_request_line.h"
#include "tests/support/control_characters.h"

using mirel::platform::DnsAnswerLine;
using mirel::platform::DnsRequestLine;

namespace {

bool onlyAddressCharacters(const std::string& word) {
    return !word.empty() && word.find_first_not_of("0123456789abcdefABCDEF.:") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    std::string why;
    if (const auto request = DnsRequestLine::parse(line, why)) {
        if (request->kind != DnsRequestLine::Kind::Services &&
            !mirel::platform::isServiceName(request->service))
            __builtin_trap();
        for (const auto& server : request->servers)
            if (!onlyAddressCharacters(server) || !mirel::isIpAddress(server))
                __builtin_trap();
        std::string again;
        if (DnsRequestLine::parse(request->format(), again) != request)
            __builtin_trap();
    } else if (why.empty() || mirel::test::holdsControlCharacter(why)) {
        __builtin_trap();
    }
    if (const auto answer = DnsAnswerLine::parse(line)) {
        if (answer->kind == DnsAnswerLine::Kind::Servers)
            for (const auto& server : answer->words)
                if (!onlyAddressCharacters(server))
                    __builtin_trap();
        if (answer->kind == DnsAnswerLine::Kind::Services)
            for (const auto& name : answer->words)
                if (!mirel::platform::isServiceName(name))
                    __builtin_trap();
        if (answer->kind == DnsAnswerLine::Kind::Failed &&
            (mirel::shownText(answer->text) != answer->text ||
             mirel::test::holdsControlCharacter(answer->text)))
            __builtin_trap();
        if (answer->kind != DnsAnswerLine::Kind::Failed &&
            DnsAnswerLine::parse(answer->format()) != answer)
            __builtin_trap();
    }
    // The helper's failure answer quotes any text as one line.
    if (mirel::test::holdsControlCharacter(
            DnsAnswerLine{DnsAnswerLine::Kind::Failed, {}, std::string(line)}.format()))
        __builtin_trap();
    return 0;
}
