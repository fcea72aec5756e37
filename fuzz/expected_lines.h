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

inline std::vector<platform::ReceivedLine> expectedLines(std::string_view stream,
                                                         std::size_t limit) {
    std::vector<platform::ReceivedLine> lines;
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

}  // namespace mirel::fuzz
