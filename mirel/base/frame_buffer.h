#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirel {

// The reading side of a framed byte stream: bytes are appended as they arrive,
// in reads of any size; whole frames are taken from the front in arrival order,
// a trailing partial one waits for more bytes. Only the header differs between
// streams: the decoder given at construction reads it.
//
// A header announcing a body above `maxBodyLength` makes the stream unusable:
// next() then answers TooLarge for good, so a hostile peer can never make the
// buffer grow without bound.
//
// Not thread-safe: one reader owns it.
class FrameBuffer {
  public:
    struct Header {
        std::size_t headerSize = 0;
        std::uint64_t bodyLength = 0;
    };
    // The header at the front of `bytes`; none while it has not arrived whole.
    using HeaderDecoder = std::optional<Header> (*)(std::string_view bytes);

    enum class Status { Frame, NeedMore, TooLarge };

    FrameBuffer(std::uint64_t maxBodyLength, HeaderDecoder decode)
        : max_body_(maxBodyLength), decode_(decode) {}

    void append(std::string_view bytes);

    // Status::Frame sets `frame` to the whole frame (header included) and takes
    // it off the front; the view stays valid until the next append().
    Status next(std::string_view& frame);

    // Bytes held that belong to no frame handed out yet.
    std::size_t pending() const { return buffer_.size() - start_; }
    // Body length of the header that overflowed the cap (valid after TooLarge).
    std::uint64_t oversizedLength() const { return oversized_length_; }

  private:
    std::uint64_t max_body_;
    HeaderDecoder decode_;
    std::string buffer_;
    std::size_t start_ = 0;  // front of the unread part; compacted lazily
    bool broken_ = false;
    std::uint64_t oversized_length_ = 0;
};

}  // namespace mirel
