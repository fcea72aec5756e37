#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirel {

// Command numbers of the controller protocol.
namespace command {
inline constexpr std::uint8_t HeartBeatRequest = 1;   // client -> controller, no body
inline constexpr std::uint8_t HeartBeatResponse = 2;  // controller -> client, body not read
inline constexpr std::uint8_t BindRequest = 3;        // client -> controller
inline constexpr std::uint8_t BindResponse = 4;       // controller -> client
inline constexpr std::uint8_t ServerRequest = 5;      // controller -> client
inline constexpr std::uint8_t ClientReply = 6;        // client -> controller, answers a 5
inline constexpr std::uint8_t ClientRequest = 7;      // client -> controller
inline constexpr std::uint8_t ServerResponse = 8;     // controller -> client, answers a 7
}  // namespace command

inline constexpr std::size_t kControlHeaderSize = 12;

// The 12-byte header in front of every controller message. On the wire: body
// length (4 bytes), command (1), flags (1), reserved (2), sequence (4), every
// multi-byte field most significant byte first, no padding.
struct controlHeader {
    std::uint32_t BodyLength = 0;
    std::uint8_t Command = 0;
    std::uint8_t Flags = 0;
    std::uint16_t Reserved = 0;
    std::uint32_t Sequence = 0;

    // The 12 header bytes.
    std::string encode() const;
    // Reads the first 12 bytes of `bytes`; std::nullopt when there are fewer.
    static std::optional<controlHeader> decode(std::string_view bytes);

    bool operator==(const controlHeader&) const = default;
};

// A whole message: header (flags and reserved zero) followed by `body`.
std::string encodeControlMessage(std::uint8_t command, std::uint32_t sequence,
                                 std::string_view body);

}  // namespace mirel
