#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mirel::extension {

// The helper's standard input as the line protocol reads it
// (platform/tunnel/tunnel_status_line.h): first the start options, a JSON text
// that may span lines, then request lines. Reads with poll(2), never blocks past
// a deadline. Does not own the descriptor. Not thread-safe.
class helperInput {
  public:
    enum class Result { Ok, End, Timeout, Malformed, TooLarge, Stopped };

    static constexpr std::size_t kMaxOptionsBytes = std::size_t{1} << 20;
    static constexpr std::size_t kMaxLineBytes = 4096;

    explicit helperInput(int fd) : fd_(fd) {}

    // Reads until the lines so far form one complete JSON text (Ok, `options`
    // holds it), the input ends first (End), the text can no longer become JSON
    // (Malformed), it passes kMaxOptionsBytes (TooLarge), `timeout` passes, or
    // `stopFd` (when not -1) turns readable (Stopped; nothing is read from it).
    Result readOptions(std::chrono::milliseconds timeout, std::string& options, int stopFd = -1);

    // The complete lines that are ready now, without their line breaks; reads
    // what the descriptor has without waiting. `ended` turns true at end of input
    // (a last line without a break is returned too). An overlong line is cut.
    std::vector<std::string> readyLines(bool& ended);

    int fd() const { return fd_; }

  private:
    // One read(2); false at end of input or on an error other than EINTR/EAGAIN.
    bool fill(bool& wouldBlock);

    int fd_;
    std::string buffer_;
};

// The system-log line for an input line that is not a request. A stray copy of
// the start options carries the link token: secret members are masked.
std::string ignoredRequestLogLine(std::string_view line);

}  // namespace mirel::extension
