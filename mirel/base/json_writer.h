#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirel {

// Writes JSON text in the exact habits of the wire formats this client speaks:
// members in the order written, "key": value with four-blank indentation (or
// compact, no blanks at all), no trailing line feed, <, > and & written as
// \u003c, \u003e and \u0026, floats in their shortest round-trip form without
// an exponent for ordinary magnitudes, empty containers as {} and [].
//
// Usage: beginObject(); key("a"); value(1); endObject(); then text().
// Not thread-safe; one writer per text.
class JsonWriter {
  public:
    enum class Style { Compact, Indented };
    explicit JsonWriter(Style style = Style::Compact) : style_(style) {}

    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);

    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    JsonWriter& value(std::int64_t number);
    JsonWriter& value(std::int32_t number) { return value(static_cast<std::int64_t>(number)); }
    JsonWriter& value(std::uint32_t number) { return value(static_cast<std::int64_t>(number)); }
    JsonWriter& value(std::uint64_t number);
    JsonWriter& value(bool flag);
    JsonWriter& value(float number);   // shortest form that reads back as the same float
    JsonWriter& value(double number);  // shortest form that reads back as the same double
    JsonWriter& null();
    JsonWriter& value(const std::vector<std::string>& texts);

    // Writes `json`, already valid JSON text, as the next value (re-indented
    // in the indented style).
    JsonWriter& raw(std::string_view json);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    void beforeValue();
    JsonWriter& close(char bracket);
    void newline();

    struct Level {
        bool array;
        bool empty = true;
    };
    Style style_;
    std::string out_;
    std::vector<Level> stack_;
    bool after_key_ = false;
};

// `json` on one line, as a log line holds it: each line break outside strings,
// with the blanks around it, becomes one blank, or nothing just inside a
// bracket; nothing else changes, so "{\n    \"a\": 1\n}" reads {"a": 1}.
// Text that is no JSON only loses its line breaks the same way.
std::string jsonOnOneLine(std::string_view json);
// JSON string literal with the escapes above, quotes included.
std::string jsonQuote(std::string_view text);
// Shortest round-trip decimal form of a float or double, as the wire formats write it.
std::string formatFloat32(float number);
std::string formatFloat64(double number);

}  // namespace mirel
