#pragma once

#include <string>
#include <string_view>

namespace mirel::platform {

// Words and texts that arrive from the other end of the helper's line protocol
// (platform/tunnel/tunnel_status_line.h), judged the same way by both ends.

// True for a network interface name as the helper's devices have: 1 to 15
// bytes of letters, digits, '.', '-' and '_', and neither "." nor "..".
bool isInterfaceName(std::string_view text);

}  // namespace mirel::platform
