#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mirel::extension {

// Finds where one JSON text ends in a stream that arrives piece by piece, in
// one pass over the bytes: the start options may span many lines, and judging
// the whole text again at every line break would cost the square of its size.
// Checks the grammar only (structure, strings, escapes, numbers, literals);
// the parser that reads the finished text still judges what the grammar cannot
// (UTF-8, numbers out of range). Nesting deeper than kMaxDepth is refused.
// Not thread-safe.
class jsonTextScanner {
  public:
    enum class State { Incomplete, Complete, Malformed };
    static constexpr std::size_t kMaxDepth = 64;

    // Scans the next bytes of the stream. Returns how many belong to the text:
    // all of them while it is incomplete; once it is complete or malformed,
    // those up to its end or the first byte that cannot belong to it.
    std::size_t feed(std::string_view bytes);
    // The stream ended: a number at the very end completes the text.
    void finish();

    State state() const;
    // Why the text is malformed (empty otherwise); names no byte of the input.
    const std::string& error() const { return error_; }

  private:
    enum class Expect : std::uint8_t {
        Value,       // top level, after ':' or after ',' in a list
        ValueOrEnd,  // after '['
        Key,         // after ',' in an object
        KeyOrEnd,    // after '{'
        Colon,
        CommaOrEnd,  // after a value inside a container
        String,
        Escape,   // after a backslash inside a string
        Unicode,  // inside \uXXXX
        Number,
        Literal,
        Done,
        Bad,
    };
    enum class Number : std::uint8_t { Minus, Zero, Integer, Dot, Fraction, E, ESign, Exponent };

    // Handles one byte; false when the byte belongs to what follows the value
    // (it ended a number) and must be handled again in the new state.
    bool step(char c);
    bool stepNumber(char c);
    void open(char bracket);
    void close(char bracket);
    void valueEnded();
    void fail(const std::string& why);

    Expect expect_ = Expect::Value;
    Number number_ = Number::Minus;
    bool key_ = false;          // the string being read is a member's name
    const char* literal_ = "";  // the rest of "true", "false" or "null" still expected
    int hexLeft_ = 0;           // digits of a \u escape still expected
    std::string brackets_;      // the open containers, innermost last
    std::size_t offset_ = 0;    // bytes taken so far
    std::string error_;
};

}  // namespace mirel::extension
