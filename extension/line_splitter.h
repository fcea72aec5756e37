#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mirel::extension {

// One line of the helper's input, without its line break.
struct inputLine {
    std::string text;
    // Non-zero when the line was longer than the limit: it was dropped whole
    // (`text` is empty) and had this many bytes.
    std::size_t droppedBytes = 0;

    bool operator==(const inputLine&) const = default;
};

// Splits a byte stream that arrives piece by piece into lines of at most
// `maxLineBytes` bytes. A longer line is dropped whole, up to its line break,
// and reported once: no part of it is ever taken for a line of its own.
// Holds at most `maxLineBytes` bytes of a line still arriving. Not thread-safe.
class lineSplitter {
  public:
    explicit lineSplitter(std::size_t maxLineBytes) : max_(maxLineBytes) {}

    // The lines that `bytes`, the next piece of the stream, completes are appended to `out`.
    void push(std::string_view bytes, std::vector<inputLine>& out);
    // The stream ended: a last line without a line break is appended to `out`.
    void finish(std::vector<inputLine>& out);

  private:
    void take(std::string_view piece);

    std::size_t max_;
    std::string partial_;
    std::size_t overlong_ = 0;  // non-zero while a line over the limit is being dropped
};

}  // namespace mirel::extension
