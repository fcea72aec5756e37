#pragma once

#include <string>
#include <string_view>

namespace mirel::platform {

// Words and texts that arrive from the other end of the helper's line protocol
// (platform/tunnel/tunnel_status_line.h), judged the same way by both ends.

// True for a network interface name as the helper's devices have: 1 to 15
// bytes of letters, digits, '.', '-' and '_', and neither "." nor "..".
bool isInterfaceName(std::string_view text);

// `text` as a log line or a user may be shown it: every control byte (NUL
// included) becomes '?', so no byte of it can end a C string early, start a
// new log line or steer a terminal.
std::string shownText(std::string_view text);

}  // namespace mirel::platform
