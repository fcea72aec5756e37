/*
 * Encodes and decodes the frames of the loopback link: a 5-byte header holding the payload length
 * and a type byte, then the payload. encodeIpcFrame builds such a frame, and ipcFrameReader feeds
 * arriving bytes to a FrameBuffer set up with ipcFrameHeader, then copies each complete frame's
 * type and payload out. The other helpers encode a process status, recognise the helper's outer
 * events and shorten peer text for logs.
 */
#include "mirel/model/ipc_frame.h"

#include <algorithm>

#include "mirel/base/bytes.h"

namespace mirel {
namespace {

// 4-byte big-endian payload length, then the type byte.
std::optional<FrameBuffer::Header> ipcFrameHeader(std::string_view bytes) {
    // Until all five header bytes have arrived, the frame's length cannot be read.
    if (bytes.size() < kIpcHeaderSize)
        return std::nullopt;
    return FrameBuffer::Header{kIpcHeaderSize, loadBe32(bytes.data())};
}

}  // namespace

// Type 5 with "Hello" gives the bytes 00 00 00 05 05 followed by the five letters, ten bytes in
// all.
std::string encodeIpcFrame(std::uint8_t type, std::string_view payload) {
    std::string frame;
    frame.reserve(kIpcHeaderSize + payload.size());
    appendBe32(frame, static_cast<std::uint32_t>(payload.size()));
    frame.push_back(static_cast<char>(type));
    frame.append(payload);
    return frame;
}

std::string encodeProcessStatus(std::int32_t status) {
    std::string out;
    appendBe32(out, static_cast<std::uint32_t>(status));
    return out;
}

std::int32_t decodeProcessStatus(std::string_view payload) {
    if (payload.size() < 4)
        return 0;
    return static_cast<std::int32_t>(loadBe32(payload.data()));
}

bool isHelperOuterEvent(std::string_view event) {
    return event == kStartVPNSuccessEvent || event == kStopVPNSuccessEvent;
}

// With limit 3, "ab\ncd" becomes "ab?...": the newline is shown as '?' and the cut adds the three
// reserved bytes.
std::string printableExcerpt(std::string_view text, std::size_t limit) {
    std::string out;
    const std::size_t shown = std::min(text.size(), limit);
    out.reserve(shown + 3);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    if (shown < text.size())
        out += "...";
    return out;
}

ipcFrameReader::ipcFrameReader(std::size_t maxPayload) : frames_(maxPayload, &ipcFrameHeader) {}

ipcFrameReader::Result ipcFrameReader::next(ipcFrame& out) {
    std::string_view frame;
    switch (frames_.next(frame)) {
        case FrameBuffer::Status::Frame:
            // Byte 4 is the type, right after the four length bytes; the payload starts after the
            // full header.
            out.type = static_cast<std::uint8_t>(frame[4]);
            out.payload.assign(frame.substr(kIpcHeaderSize));
            return Result::Frame;
        case FrameBuffer::Status::NeedMore:
            return Result::NeedMore;
        case FrameBuffer::Status::TooLarge:
            break;
    }
    return Result::TooLarge;
}

}  // namespace mirel
