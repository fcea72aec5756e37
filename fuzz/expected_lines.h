#pragma once

// What a line reader of the helper's input must give for a whole stream at
// once, computed the plain way: the oracle of the fuzz targets that cut the
// stream into pieces.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tunnel/line_splitter.h"

namespace mirel::fuzz {

// `limitOf(line)` is the longest that `line` may be, `keptOf(line)` how many of
// its first bytes it keeps when it is dropped.
template <typename LimitOf, typename KeptOf>
std::vector<platform::ReceivedLine> expectedLines(std::string_view stream, LimitOf limitOf,
                                                  KeptOf keptOf) {
    std::vector<platform::ReceivedLine> lines;
    while (!stream.empty()) {
        const auto newline = stream.find('\n');
        const auto line = stream.substr(0, newline);
        if (line.size() > limitOf(line))
            lines.push_back({std::string(line.substr(0, keptOf(line))), line.size()});
        else if (newline != std::string_view::npos || !line.empty())
            lines.push_back({std::string(line), 0});
        if (newline == std::string_view::npos)
            break;
        stream.remove_prefix(newline + 1);
    }
    return lines;
}

// One limit for every line; a dropped one keeps its first `kept` bytes.
inline std::vector<platform::ReceivedLine> expectedLines(std::string_view stream, std::size_t limit,
                                                         std::size_t kept = 0) {
    return expectedLines(
        stream, [limit](std::string_view) { return limit; },
        [kept](std::string_view) { return kept; });
}

}  // namespace mirel::fuzz
