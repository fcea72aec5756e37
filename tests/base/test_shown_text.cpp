#include "mirel/base/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace mirel {

// Member text shown in a log line or a status line: each control character,
// C1 and the line separators included, and each byte that is no part of
// well-formed UTF-8 becomes one '?'; other characters pass as they are.
TEST(ShownText, EveryControlCharacterBecomesOneQuestionMark) {
    using namespace std::string_literals;
    struct shown {
        std::string text, expected;
        const char* what;
    };
    const shown cases[] = {
        {"plain text", "plain text", "ASCII"},
        {"a\nb\r\x1b[2J\x7f\x07"s, "a?b??[2J??", "C0 and DEL"},
        {"a\0b"s, "a?b", "NUL"},
        {"route\xc2\x85VelmoraTunnel[1]: up", "route?VelmoraTunnel[1]: up", "NEL"},
        {"\xc2\x80|\xc2\x9f|\xc2\x9b[2J", "?|?|?[2J", "C1 first, last, CSI"},
        {"a\xe2\x80\xa8 b\xe2\x80\xa9 c", "a? b? c", "line and paragraph separators"},
        {"\x9b[2J \x85 \x80", "?[2J ? ?", "C1 bytes alone"},
        {"\xc0\x8a \xe0\x80\x8a", "?? ???", "overlong line feeds"},
        {"\xed\xa0\x80", "???", "a surrogate"},
        {"\xf4\x90\x80\x80", "????", "beyond U+10FFFF"},
        {"cut \xe4\xb8", "cut ??", "a cut character"},
        {"\xc2\xa0\xc3\xa9\xe4\xb8\x80\xe2\x80\xa6\xf0\x9f\x98\x80",
         "\xc2\xa0\xc3\xa9\xe4\xb8\x80\xe2\x80\xa6\xf0\x9f\x98\x80",
         "no-break space, e acute, ideograph, ellipsis, emoji"},
    };
    for (const auto& [text, expected, what] : cases) {
        EXPECT_EQ(shownText(text), expected) << what;
        EXPECT_EQ(shownText(expected), expected) << "shown again: " << what;
    }
}

}  // namespace mirel
