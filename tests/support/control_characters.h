#pragma once

// Whether a text shown to a log or a terminal still holds a control character:
// C0 (NUL included) and DEL as bytes, C1 (U+0080 to U+009F, the UTF-8 pairs
// C2 80 to C2 9F) and the separators U+2028 and U+2029 (E2 80 A8, E2 80 A9).
// Written byte by byte, apart from the filter it judges.
#include <cstddef>
#include <string_view>

namespace mirel::test {

inline bool holdsControlCharacter(std::string_view text, bool lineBreaksAllowed = false) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = [&text](std::size_t at) {
            return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u;
        };
        const unsigned c = byte(i);
        if (c == '\n' && lineBreaksAllowed)
            continue;
        if (c < 0x20 || c == 0x7f)
            return true;
        if (c == 0xc2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9f)
            return true;
        if (c == 0xe2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xa8 || byte(i + 2) == 0xa9))
            return true;
    }
    return false;
}

}  // namespace mirel::test
