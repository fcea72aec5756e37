// The helper's status lines, read by the desktop program, and the request
// lines ("stop ...") the helper reads: what is accepted reads back the same, a
// "connected" names an interface or is refused with a reason, and a "failed"
// text, the reason and what is written back hold no control character (C1
// included).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mirel/base/shown_text.h"
#include "platform/tunnel/peer_text.h"
#include "platform/tunnel/tunnel_status_line.h"
#include "tests/support/control_characters.h"

using mirel::platform::TunnelRequestLine;
using mirel::platform::TunnelStatusLine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    // format() turns line breaks inside a text into blanks, so only a line
    // without them must read back exactly.
    const bool oneLine = line.find_first_of("\r\n") == std::string_view::npos;
    std::string why;
    if (const auto status = TunnelStatusLine::parse(line, why)) {
        if (!why.empty() || (oneLine && TunnelStatusLine::parse(status->format()) != status))
            __builtin_trap();
        if (status->kind == TunnelStatusLine::Kind::Connected &&
            !mirel::platform::isInterfaceName(status->text))
            __builtin_trap();
        if (status->kind == TunnelStatusLine::Kind::Failed &&
            (mirel::shownText(status->text) != status->text ||
             mirel::test::holdsControlCharacter(status->format())))
            __builtin_trap();
    } else if (mirel::test::holdsControlCharacter(why)) {
        __builtin_trap();
    } else if (!why.empty() && line.find("connected") == std::string_view::npos) {
        __builtin_trap();  // a reason is given only for a malformed "connected"
    }
    if (const auto request = TunnelRequestLine::parse(line)) {
        if (request->stopReason < 0 || request->stopReason > TunnelRequestLine::kMaxStopReason)
            __builtin_trap();
        const auto again = TunnelRequestLine::parse(request->format());
        if (!again || again->stopReason != request->stopReason)
            __builtin_trap();
    }
    return 0;
}
