/*
 * Produces raw LZ4 blocks. compressBlock runs the library compressor with a fresh state into a
 * buffer of compressBound bytes; when the library returns 0 it falls back to copyIncompressible,
 * which writes the input by hand as a single literal-only sequence.
 */
#include "lumo/compress.h"

#include <cstring>
#include <memory>

#include <lz4.h>

namespace lumo {

std::size_t copyIncompressible(std::string_view source, char* destination) {
    auto* out = reinterpret_cast<unsigned char*>(destination);
    std::size_t pos = 0;
    const std::size_t length = source.size();
    // The token's high nibble holds the literal count. For example, 5 bytes give token 0x50, and
    // the function returns 1 + 5 = 6.
    if (length < 15) {
        out[pos++] = static_cast<unsigned char>(length << 4);
    } else {
        // A nibble of 15 means the count continues in extra bytes. Each 0xFF adds 255, and a final
        // byte below 255 ends it. For 300 bytes: 300 - 15 = 285, which gives F0 FF 1E followed by
        // the 300 literals, 303 bytes in all.
        out[pos++] = 0xF0;
        std::size_t rest = length - 15;
        for (; rest >= 255; rest -= 255) out[pos++] = 0xFF;
        out[pos++] = static_cast<unsigned char>(rest);
    }
    if (length != 0)
        std::memcpy(out + pos, source.data(), length);
    return pos + length;
}

bool compressBlock(std::string_view source, std::string& out, std::string& error) {
    if (source.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) {
        error = "lz4: source of " + std::to_string(source.size()) + " bytes is too large";
        return false;
    }
    // compressBound is at least the size of the literal-only form, so the fallback never writes
    // past this buffer.
    out.assign(compressBound(source.size()), '\0');
    // A fresh compressor state (its hash table) for every block.
    auto state = std::make_unique<char[]>(static_cast<std::size_t>(LZ4_sizeofState()));
    const int written = LZ4_compress_fast_extState(state.get(), source.data(), out.data(),
                                                   static_cast<int>(source.size()),
                                                   static_cast<int>(out.size()), 1);
    if (written < 0) {
        error = "lz4: block compression failed";
        return false;
    }
    // 0 means the compressor gave up on this input: store it literal-only.
    const std::size_t size =
        written == 0 ? copyIncompressible(source, out.data()) : static_cast<std::size_t>(written);
    out.resize(size);
    return true;
}

}  // namespace lumo
