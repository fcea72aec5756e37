// The reader that splits the helper's standard input into request lines: a
// line over the limit is dropped whole however the stream is cut into reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tunnel/line_splitter.h"

using mirel::platform::ReceivedLine;

namespace {

// What the splitter must give for the whole stream at once.
std::vector<ReceivedLine> expectedLines(std::string_view stream, std::size_t limit) {
    std::vector<ReceivedLine> lines;
    while (!stream.empty()) {
        const auto newline = stream.find('\n');
        const auto line = stream.substr(0, newline);
        if (line.size() > limit)
            lines.push_back({{}, line.size()});
        else if (newline != std::string_view::npos || !line.empty())
            lines.push_back({std::string(line), 0});
        if (newline == std::string_view::npos)
            break;
        stream.remove_prefix(newline + 1);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // A small limit so that long lines are common; the reads' sizes from the input.
    const std::size_t limit = 1 + data[0] % 32;
    std::uint32_t seed = data[1];
    const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
    mirel::platform::LineSplitter splitter(limit);
    std::vector<ReceivedLine> got;
    for (std::size_t at = 0; at < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t piece = 1 + (seed >> 16) % 48;
        splitter.push(stream.substr(at, piece), got);
        at += piece;
    }
    splitter.finish(got);
    for (const auto& line : got)
        if (line.text.size() > limit || line.text.find('\n') != std::string::npos ||
            (line.droppedBytes != 0 && (line.droppedBytes <= limit || !line.text.empty())))
            __builtin_trap();
    if (got != expectedLines(stream, limit))
        __builtin_trap();
    return 0;
}
