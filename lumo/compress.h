#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumo {

// Worst-case size of an LZ4 block of `n` source bytes: n + n/255 + 16.
constexpr std::size_t compressBound(std::size_t n) {
    return n + n / 255 + 16;
}

// Writes `source` as one LZ4 sequence of literals with no match. `destination`
// must hold compressBound(source.size()) bytes. Returns the bytes written.
std::size_t copyIncompressible(std::string_view source, char* destination);

// `source` as a raw LZ4 block (no frame). Incompressible input is written
// literal-only. False and `error` set when the compressor fails.
bool compressBlock(std::string_view source, std::string& out, std::string& error);

}  // namespace lumo
