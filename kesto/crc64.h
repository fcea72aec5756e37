#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kesto {

// CRC-64 digest of the service (ECMA-182 polynomial, reflected, complemented on
// entry and exit: CRC-64/XZ). Continuable: a digest started from the CRC-64 of
// a prefix and fed the rest ends at the CRC-64 of the whole. One digest belongs
// to one thread at a time.
class Crc64Digest {
  public:
    explicit Crc64Digest(std::uint64_t initial = 0) : crc_(initial) {}
    void Write(const void* data, std::size_t size);
    void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
    std::uint64_t Sum64() const { return crc_; }
    // `bytes` followed by the value, most significant byte first.
    std::string Sum(std::string bytes) const;
    void Reset(std::uint64_t initial = 0) { crc_ = initial; }
    static constexpr std::size_t Size() { return 8; }
    static constexpr std::size_t BlockSize() { return 1; }

  private:
    std::uint64_t crc_;
};

// CRC-64 of `bytes` continued from `initial`.
std::uint64_t crc64(std::string_view bytes, std::uint64_t initial = 0);

}  // namespace kesto
