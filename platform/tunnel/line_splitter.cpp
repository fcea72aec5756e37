/*
 * push cuts the incoming bytes at each line break and passes the text before it to take. take
 * appends to partial_ until the line would pass max_. From then on it only counts the line's size
 * in overlong_ and keeps at most kept_ bytes. Each line break emits the line and resets both
 * fields.
 */
#include "platform/tunnel/line_splitter.h"

namespace mirel::platform {

void LineSplitter::take(std::string_view piece) {
    if (overlong_ > 0) {
        overlong_ += piece.size();
    } else if (partial_.size() + piece.size() > max_) {
        // Example: max 10, kept 4, partial "abcdefgh", piece "xyz": overlong_ becomes 11 and
        // partial_ becomes "abcd".
        overlong_ = partial_.size() + piece.size();
        if (partial_.size() < kept_)
            partial_.append(piece.substr(0, kept_ - partial_.size()));
        partial_.resize(std::min(partial_.size(), kept_));
    } else {
        partial_.append(piece);
    }
}

void LineSplitter::push(std::string_view bytes, std::vector<ReceivedLine>& out) {
    for (auto newline = bytes.find('\n'); newline != std::string_view::npos;
         newline = bytes.find('\n')) {
        take(bytes.substr(0, newline));
        bytes.remove_prefix(newline + 1);
        out.push_back({std::move(partial_), overlong_});
        partial_.clear();
        overlong_ = 0;
    }
    take(bytes);
}

void LineSplitter::finish(std::vector<ReceivedLine>& out) {
    // A stream that ends right after a line break adds nothing.
    if (overlong_ > 0 || !partial_.empty())
        out.push_back({std::move(partial_), overlong_});
    partial_.clear();
    overlong_ = 0;
}

}  // namespace mirel::platform
