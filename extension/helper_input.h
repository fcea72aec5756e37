#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "extension/json_text_scanner.h"
#include "platform/dns/dns_request_line.h"
#include "platform/tunnel/line_splitter.h"

namespace mirel::extension {

using inputLine = platform::ReceivedLine;

// The helper's standard input as the line protocol reads it
// (platform/tunnel/tunnel_status_line.h): first the start options, a JSON text
// that may span lines, then request lines. Any member of the helper's group may
// write it, so every byte is judged once and every line is bounded: a DNS
// request (platform::isDnsLine) over kMaxDnsLineBytes, any other line over
// kMaxLineBytes, is dropped whole. Reads with poll(2), never blocks past a
// deadline. Does not own the descriptor. Not thread-safe.
class helperInput {
  public:
    enum class Result { Ok, End, Timeout, Malformed, TooLarge, Stopped };

    static constexpr std::size_t kMaxOptionsBytes = std::size_t{1} << 20;
    static constexpr std::size_t kMaxLineBytes = 4096;
    // What the desktop program sends on one DNS request, its longest set included.
    static constexpr std::size_t kMaxDnsLineBytes = platform::kMaxDnsRequestLineBytes;
    static_assert(kMaxDnsLineBytes >= kMaxLineBytes);

    explicit helperInput(int fd) : fd_(fd), lines_(kMaxDnsLineBytes, kKeptBytes) {}

    // Reads until the lines so far form one complete JSON text (Ok, `options`
    // holds it), the input ends first (End), the text can no longer become JSON
    // (Malformed: `options` holds what arrived up to the fault, optionsError()
    // says what it is), it passes kMaxOptionsBytes (TooLarge), `timeout` passes,
    // or `stopFd` (when not -1) turns readable (Stopped; nothing is read from it).
    Result readOptions(std::chrono::milliseconds timeout, std::string& options, int stopFd = -1);
    // After Malformed: what is wrong, without any byte of the input.
    std::string optionsError() const;

    // The complete lines that are ready now, without their line breaks; reads
    // what the descriptor has without waiting. `ended` turns true at end of input
    // (a last line without a break is returned too). An overlong line comes as
    // one entry with its size and no text; an overlong DNS request keeps its
    // first bytes, "dns ", so that it still gets its answer.
    std::vector<inputLine> readyLines(bool& ended);

    int fd() const { return fd_; }

  private:
    // Enough of a dropped line to tell a DNS request.
    static constexpr std::size_t kKeptBytes = 4;

    // One read(2) into `buffer_`; false at end of input or on an error other than EINTR/EAGAIN.
    bool fill(bool& wouldBlock);
    // Judges the options that arrived so far; true with `result` once they are decided.
    bool judgeOptions(bool ended, std::string& options, Result& result);

    int fd_;
    std::string buffer_;       // read, not yet judged or split
    jsonTextScanner options_;  // over buffer_ until the options are decided
    std::size_t scanned_ = 0;  // bytes of buffer_ the scanner has taken
    std::string trailing_;     // why the options are malformed after their end, if they are
    platform::LineSplitter lines_;
    std::vector<inputLine> ready_;  // lines that arrived with the options
};

// The system-log line for `line`, a dropped one (droppedBytes > 0).
std::string droppedLineLogLine(const inputLine& line);

// The answer to a DNS request of `bytes` bytes that was dropped as too long.
std::string droppedDnsRequestAnswer(std::size_t bytes);

// The system-log line for an input line that is not a request. A stray copy of
// the start options carries the link token: secret members are masked.
std::string ignoredRequestLogLine(std::string_view line);

}  // namespace mirel::extension
