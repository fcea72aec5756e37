#include "mirel/base/shown_text.h"

#include <algorithm>

namespace mirel {

namespace {

// The length of the well-formed UTF-8 sequence at the front of `text` and its
// code point; 0 when the first byte starts none (a stray continuation byte, an
// overlong form, a surrogate, a cut sequence, beyond U+10FFFF).
std::size_t utf8Sequence(std::string_view text, char32_t& point) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        point = lead;
        return 1;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xbf;  // the allowed range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    point = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        point = (point << 6) | (byte(i) & 0x3f);
    }
    return length;
}

// C0 (NUL included), DEL and C1, and the line and paragraph separators: each
// ends or starts a line, or steers a terminal, for some reader of a log.
bool isControl(char32_t point) {
    return point < 0x20 || (point >= 0x7f && point <= 0x9f) || point == 0x2028 || point == 0x2029;
}

}  // namespace

std::string shownText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        // Printable ASCII, nearly all of any log line, is copied a run at a time.
        std::size_t plain = 0;
        while (plain < text.size() && text[plain] >= 0x20 && text[plain] < 0x7f) ++plain;
        shown.append(text.substr(0, plain));
        text.remove_prefix(plain);
        if (text.empty())
            break;
        char32_t point = 0;
        const std::size_t length = utf8Sequence(text, point);
        if (length == 0 || isControl(point))
            shown += '?';
        else
            shown.append(text.substr(0, length));
        text.remove_prefix(length == 0 ? 1 : length);
    }
    return shown;
}

std::string shownLine(std::string_view text) {
    std::string joined(text);
    std::replace_if(
        joined.begin(), joined.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return shownText(joined);
}

}  // namespace mirel
