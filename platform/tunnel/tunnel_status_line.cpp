/*
 * Turns the helper's status lines and the parent's stop requests into text and back. Both
 * directions use the kKinds table, so a kind's word is written and recognised from the same entry.
 * parse splits a trimmed line at its first space into a word and a trimmed rest. Each kind then
 * checks the rest by its own form: nothing, a 32-bit integer, an interface name, or free text.
 */
#include "platform/tunnel/tunnel_status_line.h"

#include <charconv>
#include <climits>

#include "mirel/base/shown_text.h"
#include "platform/tunnel/peer_text.h"

namespace mirel::platform {

namespace {

struct KindName {
    TunnelStatusLine::Kind kind;
    std::string_view name;
};
constexpr KindName kKinds[] = {
    {TunnelStatusLine::Kind::Connecting, "connecting"},
    {TunnelStatusLine::Kind::Status, "status"},
    {TunnelStatusLine::Kind::Connected, "connected"},
    {TunnelStatusLine::Kind::Disconnecting, "disconnecting"},
    {TunnelStatusLine::Kind::Disconnected, "disconnected"},
    {TunnelStatusLine::Kind::Failed, "failed"},
};

// Also drops a trailing '\r', so a line ended by CRLF parses like one ended by LF.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// from_chars must consume every byte and fit int32_t: "-1" is accepted, while "5x", "+5" and
// "3000000000" all give std::nullopt.
std::optional<std::int32_t> parseInt32(std::string_view text) {
    std::int32_t value = 0;
    if (text.empty())
        return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::string TunnelStatusLine::format() const {
    std::string line;
    // Each of the six kinds has one entry, so the line always starts with its word.
    for (const auto& k : kKinds)
        if (k.kind == kind)
            line = k.name;
    switch (kind) {
        case Kind::Connecting:
            break;
        case Kind::Status:
        case Kind::Disconnecting:
        case Kind::Disconnected:
            line += ' ' + std::to_string(code);
            break;
        case Kind::Connected:
        case Kind::Failed: {
            // The texts may quote member input; a terminal may show the line.
            line += ' ' + shownLine(text);
            break;
        }
    }
    return line;
}

std::optional<TunnelStatusLine> TunnelStatusLine::parse(std::string_view line) {
    std::string why;
    return parse(line, why);
}

std::optional<TunnelStatusLine> TunnelStatusLine::parse(std::string_view line, std::string& why) {
    why.clear();
    line = trim(line);
    // Only a space splits the word from the rest, so "status\t5" keeps the tab inside the word and
    // matches no kind.
    const auto blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    const std::string_view rest =
        blank == std::string_view::npos ? std::string_view() : trim(line.substr(blank + 1));
    for (const auto& k : kKinds) {
        if (k.name != word)
            continue;
        TunnelStatusLine parsed;
        parsed.kind = k.kind;
        switch (k.kind) {
            case Kind::Connecting:
                if (!rest.empty())
                    return std::nullopt;
                return parsed;
            case Kind::Status:
            case Kind::Disconnecting:
            case Kind::Disconnected: {
                const auto code = parseInt32(rest);
                if (!code)
                    return std::nullopt;
                parsed.code = *code;
                return parsed;
            }
            case Kind::Connected:
                if (!isInterfaceName(rest)) {
                    // Enough of it to tell what came, however long it was.
                    const auto shown = shownText(rest.substr(0, 40));
                    why = "\"connected\" names no interface: \"" + shown +
                          (rest.size() > 40 ? "...\"" : "\"");
                    return std::nullopt;
                }
                parsed.text = std::string(rest);
                return parsed;
            case Kind::Failed:
                // The text may be empty: a bare "failed" parses.
                parsed.text = shownText(rest);
                return parsed;
        }
    }
    // An unknown word leaves `why` empty, which lets a reader ignore kinds it does not know
    // without reporting them.
    return std::nullopt;
}

std::string TunnelRequestLine::format() const {
    // Reason 1 is written as a bare "stop", which parse reads back as 1, so format and parse agree
    // for every reason.
    return stopReason == kUserInitiated ? std::string("stop")
                                        : "stop " + std::to_string(stopReason);
}

std::optional<TunnelRequestLine> TunnelRequestLine::parse(std::string_view line) {
    line = trim(line);
    // This is only a prefix test: "stopped" passes here and is refused below, because its rest
    // does not start with a blank. "stop 17" and "stop -1" fail the range check.
    if (line.substr(0, 4) != "stop")
        return std::nullopt;
    const std::string_view rest = line.substr(4);
    TunnelRequestLine request;
    if (trim(rest).empty())
        return request;
    if (rest.front() != ' ' && rest.front() != '\t')
        return std::nullopt;
    const auto reason = parseInt32(trim(rest));
    if (!reason || *reason < 0 || *reason > kMaxStopReason)
        return std::nullopt;
    request.stopReason = *reason;
    return request;
}

}  // namespace mirel::platform
