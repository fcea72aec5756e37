#include "mirel/controller/frame_assembler.h"

#include "mirel/controller/control_header.h"

namespace mirel {

void FrameAssembler::append(std::string_view bytes) {
    if (broken_ || bytes.empty())
        return;
    // Drop consumed bytes before growing, so the buffer holds at most one
    // partial message plus the last read.
    if (start_ > 0 && (start_ == buffer_.size() || start_ >= buffer_.size() / 2)) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

FrameAssembler::Status FrameAssembler::next(std::string& message) {
    if (broken_)
        return Status::Oversized;
    const std::string_view rest = std::string_view(buffer_).substr(start_);
    const auto header = controlHeader::decode(rest);
    if (!header)
        return Status::NeedMore;
    if (header->BodyLength > max_body_) {
        broken_ = true;
        oversized_length_ = header->BodyLength;
        buffer_.clear();
        start_ = 0;
        return Status::Oversized;
    }
    const std::size_t total = kControlHeaderSize + header->BodyLength;
    if (rest.size() < total)
        return Status::NeedMore;
    message.assign(rest.substr(0, total));
    start_ += total;
    return Status::Message;
}

}  // namespace mirel
