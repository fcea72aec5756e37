#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mirel/base/frame_buffer.h"

namespace mirel {

// Cuts the controller's byte stream into whole messages (12-byte header plus
// body). Bytes are appended as they arrive, in reads of any size; complete
// messages are taken from the front in arrival order, a trailing partial one
// waits for more bytes.
//
// A header announcing a body above `maxBodyLength` makes the stream unusable:
// next() then answers Oversized for good, so a hostile peer can never make the
// buffer grow without bound.
//
// Not thread-safe: one reader owns it.
class FrameAssembler {
  public:
    enum class Status { Message, NeedMore, Oversized };

    explicit FrameAssembler(std::uint32_t maxBodyLength);

    void append(std::string_view bytes) { frames_.append(bytes); }

    // Status::Message fills `message` (header included) and removes it.
    Status next(std::string& message);

    // Bytes held that belong to no complete message yet.
    std::size_t pending() const { return frames_.pending(); }
    // Body length of the header that overflowed the cap (valid after Oversized).
    std::uint32_t oversizedLength() const {
        return static_cast<std::uint32_t>(frames_.oversizedLength());
    }

  private:
    FrameBuffer frames_;
};

}  // namespace mirel
