#pragma once

#include <string>
#include <string_view>

namespace mirel {

// `text` as a log line or a user may be shown it: every control character
// (C0 with NUL, DEL, C1 U+0080 to U+009F, the separators U+2028 and U+2029)
// becomes one '?', and so does each byte that is not part of well-formed UTF-8
// (a lone 0x9B is a terminal's CSI where it reads 8-bit controls). No byte of
// it can end a C string early, start a new log line or steer a terminal; the
// result is well-formed UTF-8 and shown again unchanged.
std::string shownText(std::string_view text);

// `text` for a line of the helper's line protocol: a line break (CR or LF)
// becomes a blank, so a text of several lines still reads; the rest as shownText.
std::string shownLine(std::string_view text);

}  // namespace mirel
