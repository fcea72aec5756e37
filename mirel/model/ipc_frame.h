#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mirel/base/frame_buffer.h"

namespace mirel {

// Frame types of the loopback link. The number is the type byte on the wire.
enum ipcFrameType : std::uint8_t {
    ipcTypeTunnelInfo = 0,        // desktop -> helper: tunnelInfo as compact JSON
    ipcTypeOuterEvent = 1,        // helper -> desktop: an outer event name
    ipcTypeTunnelStatistic = 2,   // helper -> desktop: tunnelStatistic as compact JSON
    ipcTypeVpnProcessStatus = 3,  // helper -> desktop: signed 32-bit, big-endian
    ipcTypeFailedServer = 4,      // helper -> desktop: access-server address as text
    ipcTypeHeartbeat = 5,         // desktop -> helper: "Hello"
    // helper -> desktop, always the first frame of a connection: the link token
    // (hex text) from the desktop program's LoadVPN reply. The desktop side sends
    // nothing on a connection before it has checked this frame.
    ipcTypeLinkToken = 6,
};

inline constexpr std::size_t kIpcHeaderSize = 5;
inline constexpr std::string_view kHeartbeatPayload = "Hello";
inline constexpr std::string_view kStartVPNSuccessEvent = "OuterEvent(StartVPNSuccess)";
inline constexpr std::string_view kStopVPNSuccessEvent = "OuterEvent(StopVPNSuccess)";

// One frame as the reader hands it out.
struct ipcFrame {
    std::uint8_t type = 0;
    std::string payload;
};

// Header (4-byte big-endian payload length, type byte) followed by the payload.
std::string encodeIpcFrame(std::uint8_t type, std::string_view payload);

// The 4-byte big-endian two's-complement form of a process status.
std::string encodeProcessStatus(std::int32_t status);
// The status at the front of `payload`; 0 when it holds fewer than 4 bytes.
// Bytes after the fourth are ignored.
std::int32_t decodeProcessStatus(std::string_view payload);

// True for the outer events the helper may report to the desktop program.
bool isHelperOuterEvent(std::string_view event);

// Up to `limit` bytes of peer text for a log line, anything but printable
// ASCII shown as '?', with "..." when cut.
std::string printableExcerpt(std::string_view text, std::size_t limit = 64);

// Splits a byte stream into frames. Bytes are appended as they arrive; next()
// hands out every complete frame in order and keeps a partial one until the
// rest arrives. A header announcing more than `maxPayload` bytes makes the
// stream unusable: next() answers TooLarge from then on.
// Not thread-safe: one reader per stream.
class ipcFrameReader {
  public:
    enum class Result { Frame, NeedMore, TooLarge };

    explicit ipcFrameReader(std::size_t maxPayload);

    void append(const char* data, std::size_t size) {
        frames_.append(std::string_view(data, size));
    }
    Result next(ipcFrame& out);
    // Bytes received but not yet handed out as frames.
    std::size_t buffered() const { return frames_.pending(); }

  private:
    FrameBuffer frames_;
};

}  // namespace mirel
