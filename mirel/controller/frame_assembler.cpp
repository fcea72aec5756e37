/*
 * Adapts the shared FrameBuffer to controller framing. The callback reads the fixed-size control
 * header to learn each frame's length. next() maps the buffer's results to this class's statuses
 * and copies each finished frame out.
 */
#include "mirel/controller/frame_assembler.h"

#include "mirel/controller/control_header.h"

namespace mirel {
namespace {

std::optional<FrameBuffer::Header> controlFrameHeader(std::string_view bytes) {
    const auto header = controlHeader::decode(bytes);
    if (!header)
        return std::nullopt;
    // The frame spans the header plus the announced body, e.g. kControlHeaderSize + 100 bytes for
    // a body length of 100.
    return FrameBuffer::Header{kControlHeaderSize, header->BodyLength};
}

}  // namespace

FrameAssembler::FrameAssembler(std::uint32_t maxBodyLength)
    : frames_(maxBodyLength, &controlFrameHeader) {}

FrameAssembler::Status FrameAssembler::next(std::string& message) {
    std::string_view frame;
    switch (frames_.next(frame)) {
        case FrameBuffer::Status::Frame:
            message.assign(frame);
            return Status::Message;
        case FrameBuffer::Status::NeedMore:
            return Status::NeedMore;
        case FrameBuffer::Status::TooLarge:
            break;
    }
    // Reached on TooLarge and on any status not listed above.
    return Status::Oversized;
}

}  // namespace mirel
