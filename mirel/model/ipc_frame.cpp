#include "mirel/model/ipc_frame.h"

#include <algorithm>

namespace mirel {
namespace {

void putBigEndian32(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>((value >> 24) & 0xFF));
    out.push_back(static_cast<char>((value >> 16) & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

std::uint32_t getBigEndian32(const char* p) {
    const auto byte = [&](int i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i]));
    };
    return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

}  // namespace

std::string encodeIpcFrame(std::uint8_t type, std::string_view payload) {
    std::string frame;
    frame.reserve(kIpcHeaderSize + payload.size());
    putBigEndian32(frame, static_cast<std::uint32_t>(payload.size()));
    frame.push_back(static_cast<char>(type));
    frame.append(payload);
    return frame;
}

std::string encodeProcessStatus(std::int32_t status) {
    std::string out;
    putBigEndian32(out, static_cast<std::uint32_t>(status));
    return out;
}

std::int32_t decodeProcessStatus(std::string_view payload) {
    if (payload.size() < 4)
        return 0;
    return static_cast<std::int32_t>(getBigEndian32(payload.data()));
}

bool isHelperOuterEvent(std::string_view event) {
    return event == kStartVPNSuccessEvent || event == kStopVPNSuccessEvent;
}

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

void ipcFrameReader::append(const char* data, std::size_t size) {
    if (too_large_)
        return;
    // Drop the handed-out front once it is the larger part, so the buffer does
    // not grow with the length of the stream.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(data, size);
}

ipcFrameReader::Result ipcFrameReader::next(ipcFrame& out) {
    if (too_large_)
        return Result::TooLarge;
    const std::size_t available = buffer_.size() - start_;
    if (available < kIpcHeaderSize)
        return Result::NeedMore;
    const std::uint32_t length = getBigEndian32(buffer_.data() + start_);
    if (length > max_payload_) {
        too_large_ = true;
        buffer_.clear();
        start_ = 0;
        return Result::TooLarge;
    }
    if (available - kIpcHeaderSize < length)
        return Result::NeedMore;
    out.type = static_cast<std::uint8_t>(buffer_[start_ + 4]);
    out.payload.assign(buffer_, start_ + kIpcHeaderSize, length);
    start_ += kIpcHeaderSize + length;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return Result::Frame;
}

}  // namespace mirel
