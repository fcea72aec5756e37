#include "extension/helper_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "mirel/base/logger.h"

namespace mirel::extension {

namespace {

enum class JsonState { Complete, Incomplete, Malformed, Empty };

JsonState classify(const std::string& text) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return JsonState::Empty;
    try {
        const auto parsed = nlohmann::json::parse(text);
        (void)parsed;
        return JsonState::Complete;
    } catch (const nlohmann::json::parse_error& e) {
        // Only running out of input can still be mended by the next line.
        return std::string(e.what()).find("unexpected end of input") != std::string::npos
                   ? JsonState::Incomplete
                   : JsonState::Malformed;
    }
}

}  // namespace

bool helperInput::fill(bool& wouldBlock) {
    wouldBlock = false;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wouldBlock = true;
            return true;
        }
        return false;
    }
}

helperInput::Result helperInput::readOptions(std::chrono::milliseconds timeout,
                                             std::string& options, int stopFd) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t scanned = 0;  // bytes of buffer_ already checked for a line break
    for (;;) {
        // Judge the text at every line break: the options end with one.
        for (auto newline = buffer_.find('\n', scanned); newline != std::string::npos;
             newline = buffer_.find('\n', scanned)) {
            scanned = newline + 1;
            if (scanned > kMaxOptionsBytes)
                return Result::TooLarge;
            const std::string candidate = buffer_.substr(0, scanned);
            switch (classify(candidate)) {
                case JsonState::Complete:
                    options = candidate;
                    buffer_.erase(0, scanned);
                    return Result::Ok;
                case JsonState::Malformed:
                    return Result::Malformed;
                case JsonState::Empty:
                case JsonState::Incomplete:
                    break;
            }
        }
        if (buffer_.size() > kMaxOptionsBytes)
            return Result::TooLarge;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Result::Timeout;
        pollfd p[2] = {{fd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int rc = ::poll(p, 2, static_cast<int>(left.count()));
        if (rc < 0 && errno != EINTR)
            return Result::End;
        if (rc > 0 && (p[1].revents & POLLIN))
            return Result::Stopped;
        if (rc <= 0 || p[0].revents == 0)
            continue;
        bool wouldBlock = false;
        if (!fill(wouldBlock)) {
            // A last line without its break still counts.
            if (classify(buffer_) == JsonState::Complete) {
                options = buffer_;
                buffer_.clear();
                return Result::Ok;
            }
            return classify(buffer_) == JsonState::Malformed ? Result::Malformed : Result::End;
        }
    }
}

std::vector<std::string> helperInput::readyLines(bool& ended) {
    ended = false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
        bool wouldBlock = false;
        if (!fill(wouldBlock))
            ended = true;
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto newline = buffer_.find('\n'); newline != std::string::npos;
         newline = buffer_.find('\n', start)) {
        lines.push_back(buffer_.substr(start, std::min(newline - start, kMaxLineBytes)));
        start = newline + 1;
    }
    buffer_.erase(0, start);
    if (buffer_.size() > kMaxLineBytes)
        buffer_.clear();  // no request is that long
    if (ended && !buffer_.empty()) {
        lines.push_back(buffer_);
        buffer_.clear();
    }
    return lines;
}

std::string ignoredRequestLogLine(std::string_view line) {
    return "Extension app: ignoring request \"" + hideSecretField(line) + "\"";
}

}  // namespace mirel::extension
