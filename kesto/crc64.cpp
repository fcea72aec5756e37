/*
 * Wraps liblzma's CRC-64, which takes and returns the running value, so successive Write calls
 * chain.
 */
#include "kesto/crc64.h"

#include <lzma.h>

namespace kesto {

void Crc64Digest::Write(const void* data, std::size_t size) {
    if (size == 0)
        return;
    crc_ = lzma_crc64(static_cast<const std::uint8_t*>(data), size, crc_);
}

std::string Crc64Digest::Sum(std::string bytes) const {
    // Appends the eight bytes most significant first: shift 56 yields the top byte, shift 0 the
    // lowest.
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>((crc_ >> shift) & 0xFF));
    return bytes;
}

std::uint64_t crc64(std::string_view bytes, std::uint64_t initial) {
    Crc64Digest digest(initial);
    digest.Write(bytes);
    return digest.Sum64();
}

}  // namespace kesto
