/*
 * Converts the 12-byte controller header to and from wire bytes, most significant byte first, and
 * builds a whole message by putting an encoded header in front of a body.
 */
#include "mirel/controller/control_header.h"

namespace mirel {
namespace {

// Appends v highest byte first: 0x01020304 gives 01 02 03 04. Each cast keeps only the low eight
// bits.
void putBig32(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

std::uint32_t getBig32(const unsigned char* p) {
    // Each byte is widened to 32 bits before the shift, so a first byte of 0xFF shifted by 24
    // cannot overflow a signed int.
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

}  // namespace

std::string controlHeader::encode() const {
    std::string out;
    out.reserve(kControlHeaderSize);
    putBig32(out, BodyLength);
    out += static_cast<char>(Command);
    out += static_cast<char>(Flags);
    out += static_cast<char>(Reserved >> 8);
    out += static_cast<char>(Reserved);
    putBig32(out, Sequence);
    return out;
}

// Bytes after the first 12 are ignored, and BodyLength is not compared with them.
std::optional<controlHeader> controlHeader::decode(std::string_view bytes) {
    if (bytes.size() < kControlHeaderSize)
        return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    controlHeader h;
    h.BodyLength = getBig32(p);
    h.Command = p[4];
    h.Flags = p[5];
    h.Reserved = static_cast<std::uint16_t>(p[6] << 8 | p[7]);
    h.Sequence = getBig32(p + 8);
    return h;
}

// Flags and Reserved stay zero. Command 1, sequence 7 and an empty body give 00 00 00 00 01 00 00
// 00 00 00 00 07.
std::string encodeControlMessage(std::uint8_t command, std::uint32_t sequence,
                                 std::string_view body) {
    controlHeader h;
    h.BodyLength = static_cast<std::uint32_t>(body.size());
    h.Command = command;
    h.Sequence = sequence;
    std::string out = h.encode();
    out += body;
    return out;
}

}  // namespace mirel
