/*
 * Reads the helper's standard input in two phases. readOptions feeds each newly read byte once to
 * a JSON scanner until the start options are decided, and hands any bytes after their line break
 * to the line splitter as ready lines. readyLines returns those lines plus what one non-blocking
 * read adds, each bounded by its kind. Because readyLines passes buffer_ straight to the splitter,
 * bytes of an undecided options text would be split as request lines. The free functions build the
 * log and answer lines for dropped or ignored input.
 */
#include "extension/helper_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "mirel/base/logger.h"
#include "mirel/base/shown_text.h"

namespace mirel::extension {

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
        // An interrupted read is retried. A would-block read still returns true, so the caller
        // polls again instead of treating it as the end.
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wouldBlock = true;
            return true;
        }
        return false;
    }
}

std::string helperInput::optionsError() const {
    return trailing_.empty() ? options_.error() : trailing_;
}

bool helperInput::judgeOptions(bool ended, std::string& options, Result& result) {
    // Each byte is scanned once, whatever the number of lines.
    scanned_ += options_.feed(std::string_view(buffer_).substr(scanned_));
    if (ended)
        options_.finish();
    switch (options_.state()) {
        case jsonTextScanner::State::Malformed:
            // The options are cut at the scanner's position, so nothing past the fault is handed
            // back.
            options = buffer_.substr(0, scanned_);
            result = Result::Malformed;
            return true;
        case jsonTextScanner::State::Incomplete:
            // The limit counts every byte read so far, including any that arrived after the text.
            if (buffer_.size() > kMaxOptionsBytes) {
                result = Result::TooLarge;
                return true;
            }
            if (ended) {
                result = Result::End;
                return true;
            }
            return false;
        case jsonTextScanner::State::Complete:
            break;
    }
    // The options end with the line break after the text; only blanks may come between.
    const auto next = buffer_.find_first_not_of(" \t\r", scanned_);
    if (next == std::string::npos && !ended) {
        if (buffer_.size() <= kMaxOptionsBytes)
            return false;
        result = Result::TooLarge;
        return true;
    }
    if (next != std::string::npos && buffer_[next] != '\n') {
        trailing_ =
            "more text after the start options on their line at byte " + std::to_string(next);
        options = buffer_.substr(0, next);
        result = Result::Malformed;
        return true;
    }
    // The end includes the line break. For a 7-byte text followed by " \n", next is 8 and end is
    // 9, so the splitter starts at byte 9.
    const std::size_t end = next == std::string::npos ? buffer_.size() : next + 1;
    if (end > kMaxOptionsBytes) {
        result = Result::TooLarge;
        return true;
    }
    options = buffer_.substr(0, end);
    // Bytes already read past the options are request lines and wait in ready_ for the first
    // readyLines call.
    lines_.push(std::string_view(buffer_).substr(end), ready_);
    buffer_.clear();
    result = Result::Ok;
    return true;
}

helperInput::Result helperInput::readOptions(std::chrono::milliseconds timeout,
                                             std::string& options, int stopFd) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Result result = Result::Ok;
    for (;;) {
        if (judgeOptions(false, options, result))
            return result;
        // Rounding up makes a remainder under one millisecond wait 1 ms, rather than a
        // zero-timeout poll that would spin.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Result::Timeout;
        // A stopFd of -1 is skipped by poll, because negative descriptors are ignored.
        pollfd p[2] = {{fd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int rc = ::poll(p, 2, static_cast<int>(left.count()));
        if (rc < 0 && errno != EINTR)
            return Result::End;
        // The stop descriptor is checked first, so it wins when both are readable.
        if (rc > 0 && (p[1].revents & POLLIN))
            return Result::Stopped;
        // An interrupted poll and a poll timeout both loop back, and the deadline check then
        // decides.
        if (rc <= 0 || p[0].revents == 0)
            continue;
        bool wouldBlock = false;
        if (!fill(wouldBlock)) {
            // A last line without its break still counts.
            judgeOptions(true, options, result);
            return result;
        }
    }
}

namespace {

// The splitter bounds every line by the DNS requests' limit; the others have their own.
void boundByKind(inputLine& line) {
    const bool dns = platform::isDnsLine(line.text);
    // The splitter already cut this line to kKeptBytes. Only a DNS request keeps its "dns " so it
    // can still be answered.
    if (line.droppedBytes > 0) {
        if (!dns)
            line.text.clear();
    } else if (!dns && line.text.size() > helperInput::kMaxLineBytes) {
        // This is a non-DNS line that fit the splitter's larger DNS bound. A 5000-byte line ends
        // with droppedBytes 5000 and empty text.
        line.droppedBytes = line.text.size();
        line.text.clear();
    }
}

}  // namespace

std::vector<inputLine> helperInput::readyLines(bool& ended) {
    ended = false;
    std::vector<inputLine> lines = std::move(ready_);
    // A moved-from vector is in a valid but unspecified state, so it is cleared before reuse.
    ready_.clear();
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
        bool wouldBlock = false;
        ended = !fill(wouldBlock);
        // The whole buffer goes to the splitter. On end of input, finish emits a last line that
        // has no break.
        lines_.push(buffer_, lines);
        buffer_.clear();
        if (ended)
            lines_.finish(lines);
    }
    for (auto& line : lines) boundByKind(line);
    return lines;
}

std::string droppedLineLogLine(const inputLine& line) {
    // Dropped non-DNS lines have empty text, so they report kMaxLineBytes.
    const std::size_t limit =
        platform::isDnsLine(line.text) ? helperInput::kMaxDnsLineBytes : helperInput::kMaxLineBytes;
    return "Extension app: dropped an input line of " + std::to_string(line.droppedBytes) +
           " bytes (at most " + std::to_string(limit) + ")";
}

std::string droppedDnsRequestAnswer(std::size_t bytes) {
    return platform::DnsAnswerLine{platform::DnsAnswerLine::Kind::Failed,
                                   {},
                                   "the request of " + std::to_string(bytes) +
                                       " bytes is longer than the tunnel helper takes (at most " +
                                       std::to_string(helperInput::kMaxDnsLineBytes) + ")"}
        .format();
}

std::string ignoredRequestLogLine(std::string_view line) {
    // Secret fields are masked before the text is made fit to show.
    return "Extension app: ignoring request \"" + shownText(hideSecretField(line)) + "\"";
}

}  // namespace mirel::extension
