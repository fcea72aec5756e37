#include "mirel/base/frame_buffer.h"

namespace mirel {

void FrameBuffer::append(std::string_view bytes) {
    if (broken_ || bytes.empty())
        return;
    // Drop the handed-out front once it is the larger part, so the buffer holds
    // at most one partial frame plus the last read.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

FrameBuffer::Status FrameBuffer::next(std::string_view& frame) {
    if (broken_)
        return Status::TooLarge;
    const std::string_view rest = std::string_view(buffer_).substr(start_);
    const auto header = decode_(rest);
    if (!header)
        return Status::NeedMore;
    if (header->bodyLength > max_body_) {
        broken_ = true;
        oversized_length_ = header->bodyLength;
        buffer_.clear();
        start_ = 0;
        return Status::TooLarge;
    }
    const std::size_t total = header->headerSize + static_cast<std::size_t>(header->bodyLength);
    if (rest.size() < total)
        return Status::NeedMore;
    frame = rest.substr(0, total);
    start_ += total;
    return Status::Frame;
}

}  // namespace mirel
