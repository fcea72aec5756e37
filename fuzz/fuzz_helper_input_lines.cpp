// The reader that splits the helper's standard input into request lines: a
// line over the limit is dropped whole however the stream is cut into reads,
// keeping no more than its first bytes it was asked to keep.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/expected_lines.h"
#include "platform/tunnel/line_splitter.h"

using mirel::platform::ReceivedLine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // A small limit so that long lines are common; the reads' sizes and the
    // bytes a dropped line keeps from the input.
    const std::size_t limit = 1 + data[0] % 32;
    const std::size_t kept = data[1] % 8;
    std::uint32_t seed = data[1];
    const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
    mirel::platform::LineSplitter splitter(limit, kept);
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
            (line.droppedBytes != 0 && (line.droppedBytes <= limit || line.text.size() > kept)))
            __builtin_trap();
    if (got != mirel::fuzz::expectedLines(stream, limit, std::min(kept, limit)))
        __builtin_trap();
    return 0;
}
