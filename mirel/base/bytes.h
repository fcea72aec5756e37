#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Byte-order loads and stores and hex text: inline, no allocation, for the
// packet paths as much as for the records.
namespace mirel {

inline std::uint16_t loadBe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t loadBe32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}
inline std::uint64_t loadBe64(const std::uint8_t* p) {
    return (std::uint64_t{loadBe32(p)} << 32) | loadBe32(p + 4);
}

inline void storeBe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void storeBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
inline void storeBe64(std::uint8_t* p, std::uint64_t v) {
    storeBe32(p, static_cast<std::uint32_t>(v >> 32));
    storeBe32(p + 4, static_cast<std::uint32_t>(v));
}

// The same on bytes held in a std::string (frames, records).
inline std::uint32_t loadBe32(const char* p) {
    return loadBe32(reinterpret_cast<const std::uint8_t*>(p));
}
inline void appendBe32(std::string& out, std::uint32_t v) {
    std::uint8_t bytes[4];
    storeBe32(bytes, v);
    out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

enum class HexCase { Lower, Upper };

// Two hex digits per byte.
inline std::string hexText(const void* data, std::size_t length, HexCase letters = HexCase::Lower) {
    const char* digits = letters == HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}
inline std::string hexText(const std::string& bytes, HexCase letters = HexCase::Lower) {
    return hexText(bytes.data(), bytes.size(), letters);
}

// The value of one hex digit (either case), -1 for any other character.
inline int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace mirel
