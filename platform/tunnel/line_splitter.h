#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mirel::platform {

// One line of a peer's stream, without its line break.
struct ReceivedLine {
    std::string text;
    // Non-zero when the line was longer than the limit: it was dropped whole
    // and had this many bytes; `text` then holds no more than the first bytes
    // the splitter keeps of a dropped line (none unless asked).
    std::size_t droppedBytes = 0;

    bool operator==(const ReceivedLine&) const = default;
};

// Splits a byte stream that arrives piece by piece into lines of at most
// `maxLineBytes` bytes. A longer line is dropped whole, up to its line break,
// and reported once: no part of it is ever taken for a line of its own.
// Holds at most `maxLineBytes` bytes of a line still arriving. Both ends of the
// helper's line protocol read with it. Not thread-safe.
class LineSplitter {
  public:
    // A dropped line keeps its first `keptBytes` bytes (no more than
    // `maxLineBytes`), so the reader can tell what it was (a request that is
    // owed an answer).
    explicit LineSplitter(std::size_t maxLineBytes, std::size_t keptBytes = 0)
        : max_(maxLineBytes), kept_(std::min(keptBytes, maxLineBytes)) {}

    // The lines that `bytes`, the next piece of the stream, completes are appended to `out`.
    void push(std::string_view bytes, std::vector<ReceivedLine>& out);
    // The stream ended: a last line without a line break is appended to `out`.
    void finish(std::vector<ReceivedLine>& out);

  private:
    void take(std::string_view piece);

    std::size_t max_;
    std::size_t kept_;
    std::string partial_;       // the line so far; while one is dropped, its kept first bytes
    std::size_t overlong_ = 0;  // non-zero while a line over the limit is being dropped
};

}  // namespace mirel::platform
