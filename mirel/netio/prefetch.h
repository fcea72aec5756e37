#pragma once

#include <cstddef>

namespace mirel {

// Asks for a packet's cache lines ahead of their use. A packet is written by
// one task and sealed, opened or joined by the next on another processor:
// fetched on first touch, each line stalls the loop for the transfer, while
// asked for one packet ahead they arrive as the packet before is handled.
// Write: the lines will be written, so they are asked for as owned.
template <bool Write>
inline void prefetchLines(const void* data, std::size_t bytes) {
    constexpr std::size_t kLine = 64;
    const auto* p = static_cast<const char*>(data);
    for (std::size_t at = 0; at < bytes; at += kLine) __builtin_prefetch(p + at, Write ? 1 : 0, 3);
}

}  // namespace mirel
