/*
 * JsonWriter builds JSON text in out_, keeping one Level per open object or array on stack_ to
 * note whether that container has a member yet. Every value and key first calls beforeValue, which
 * writes the separating comma and, in the indented style, a line break. key sets after_key_ so
 * that the value after it skips that separator. raw and jsonOnOneLine walk already-made JSON and
 * reshape only its whitespace, using copyInString to copy string literals byte for byte.
 * appendEscaped and formatShortest produce the string and number forms shared by the writer and
 * the free functions.
 */
#include "mirel/base/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace mirel {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes of 0x80 and above are copied as they are, so UTF-8 text passes through, except the
// three-byte forms of U+2028 and U+2029.
void appendEscaped(std::string& out, std::string_view text) {
    out += '"';
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '<':
                out += "\\u003c";
                break;
            case '>':
                out += "\\u003e";
                break;
            case '&':
                out += "\\u0026";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else if (c == 0xE2 && i + 2 < text.size() &&
                           static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
                    // U+2028 and U+2029 break JavaScript parsers; written escaped.
                    out += (text[i + 2] & 1) ? "\\u2029" : "\\u2028";
                    // Skips the two continuation bytes that the escape already stands for.
                    i += 2;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

template <typename F>
std::string formatShortest(F number) {
    if (!std::isfinite(number))
        return "null";  // JSON has no form for these
    const F magnitude = std::fabs(number);
    char buffer[64];
    std::to_chars_result result;
    // Magnitudes in [1e-6, 1e21) and zero get fixed notation; outside that range, scientific. With
    // no precision given, to_chars writes the shortest digits that read back as the same value.
    if (magnitude != 0 && (magnitude < F(1e-6) || magnitude >= F(1e21))) {
        result =
            std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
        std::string text(buffer, result.ptr);
        // Small negative exponents lose their leading zero: 1e-7, not 1e-07.
        const auto e = text.find("e-0");
        // Matches only a single exponent digit after "e-0": "1e-07" has e at 1 and size 5, so the
        // '0' at 3 goes, giving "1e-7".
        if (e != std::string::npos && text.size() - e == 4)
            text.erase(e + 2, 1);
        return text;
    }
    result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

// Copies the character at `i` inside a JSON string to `out`, an escape with
// the character it escapes (`i` moves past it); false when it closed the string.
bool copyInString(std::string& out, std::string_view json, std::size_t& i) {
    // An escaped quote is copied with its backslash and returns true, so it never ends the string.
    const char c = json[i];
    out += c;
    if (c == '\\' && i + 1 < json.size()) {
        out += json[++i];
        return true;
    }
    return c != '"';
}

}  // namespace

std::string jsonOnOneLine(std::string_view json) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const auto lineBreak = [](char c) { return c == '\n' || c == '\r'; };
    std::string out;
    out.reserve(json.size());
    bool in_string = false;
    // Example: "{\n    \"a\": 1\n}" loses the first break after '{' and the second before '}',
    // giving {"a": 1}.
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (in_string) {
            in_string = copyInString(out, json, i);
            continue;
        }
        if (!lineBreak(c)) {
            in_string = c == '"';
            out += c;
            continue;
        }
        while (!out.empty() && blank(out.back())) out.pop_back();
        std::size_t next = i;
        while (next < json.size() && (blank(json[next]) || lineBreak(json[next]))) ++next;
        // An empty output or the end of the text counts as a bracket, so leading and trailing
        // breaks leave nothing.
        const char before = out.empty() ? '[' : out.back();
        const char after = next < json.size() ? json[next] : ']';
        if (before != '{' && before != '[' && after != '}' && after != ']')
            out += ' ';
        // The loop's own increment moves i on to next.
        i = next - 1;
    }
    return out;
}

std::string jsonQuote(std::string_view text) {
    std::string out;
    appendEscaped(out, text);
    return out;
}

std::string formatFloat32(float number) {
    return formatShortest(number);
}
std::string formatFloat64(double number) {
    return formatShortest(number);
}

void JsonWriter::newline() {
    if (style_ != Style::Indented)
        return;
    out_ += '\n';
    // Indentation is four blanks per open container.
    out_.append(stack_.size() * 4, ' ');
}

void JsonWriter::beforeValue() {
    // A value right after its key goes on the same line with no comma.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // A top-level value has no container and so takes no separator.
    if (stack_.empty())
        return;
    Level& level = stack_.back();
    if (!level.empty)
        out_ += ',';
    level.empty = false;
    newline();
}

JsonWriter& JsonWriter::beginObject() {
    beforeValue();
    out_ += '{';
    stack_.push_back({false});
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    beforeValue();
    out_ += '[';
    stack_.push_back({true});
    return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
    // Each close must match an earlier begin; it pops first, so the closing bracket is indented at
    // the parent's depth.
    const bool empty = stack_.back().empty;
    stack_.pop_back();
    // An empty container stays on one line as {} or [].
    if (!empty)
        newline();
    out_ += bracket;
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    return close('}');
}
JsonWriter& JsonWriter::endArray() {
    return close(']');
}

JsonWriter& JsonWriter::key(std::string_view name) {
    beforeValue();
    appendEscaped(out_, name);
    out_ += style_ == Style::Indented ? ": " : ":";
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    beforeValue();
    appendEscaped(out_, text);
    return *this;
}

JsonWriter& JsonWriter::value(std::int64_t number) {
    beforeValue();
    out_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(std::uint64_t number) {
    beforeValue();
    out_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    beforeValue();
    out_ += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::value(float number) {
    beforeValue();
    out_ += formatFloat32(number);
    return *this;
}

JsonWriter& JsonWriter::value(double number) {
    beforeValue();
    out_ += formatFloat64(number);
    return *this;
}

JsonWriter& JsonWriter::null() {
    beforeValue();
    out_ += "null";
    return *this;
}

// Each element goes through value(), so it is escaped like any other string.
JsonWriter& JsonWriter::value(const std::vector<std::string>& texts) {
    beginArray();
    for (const auto& text : texts) value(text);
    return endArray();
}

JsonWriter& JsonWriter::raw(std::string_view json) {
    beforeValue();
    // In the compact style the text, whitespace included, is copied as it is.
    if (style_ != Style::Indented) {
        out_ += json;
        return *this;
    }
    // Re-indent: whitespace only, strings untouched.
    const std::string base(stack_.size() * 4, ' ');
    int depth = 0;
    bool in_string = false;
    // After '{' or '[' the line break waits for the next character, so an immediate closing
    // bracket gives {} or [].
    bool opened = false;  // last significant char opened a container
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (in_string) {
            in_string = copyInString(out_, json, i);
            continue;
        }
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            continue;
        auto indentLine = [&](int d) {
            out_ += '\n';
            out_ += base;
            out_.append(static_cast<size_t>(d) * 4, ' ');
        };
        // A closing bracket goes on its own line one level out, unless it closes an empty
        // container.
        if (c == '}' || c == ']') {
            // Unbalanced text (it is only ever a log copy) must not indent below zero.
            depth = depth > 0 ? depth - 1 : 0;
            if (!opened)
                indentLine(depth);
            out_ += c;
            opened = false;
            continue;
        }
        if (opened)
            indentLine(depth);
        opened = false;
        if (c == '{' || c == '[') {
            out_ += c;
            ++depth;
            opened = true;
        } else if (c == ',') {
            out_ += c;
            // Every comma outside a string starts a new line at the current depth.
            indentLine(depth);
        } else if (c == ':') {
            // The colon gets one blank after it, matching key() in the indented style.
            out_ += ": ";
        } else {
            // From this quote on, copyInString copies characters until the closing quote.
            if (c == '"')
                in_string = true;
            out_ += c;
        }
    }
    return *this;
}

}  // namespace mirel
