/*
 * Turns each refused input line into the system-log lines to write, leaving it to refusalTally to
 * decide whether the line is within its window's burst and when a window's left-out count is due.
 */
#include "extension/refused_line_log.h"

namespace mirel::extension {

std::vector<std::string> refusedLineLog::refuse(std::string line, Clock::time_point now) {
    std::vector<std::string> out;
    if (auto count = leftOut(now))
        out.push_back(std::move(*count));
    // add returns false once this window's burst is spent, and then the line is only counted.
    if (tally_.add(now))
        out.push_back(std::move(line));
    return out;
}

std::optional<std::string> refusedLineLog::leftOut(Clock::time_point now) {
    const long long count = tally_.takeDue(now);
    if (count == 0)
        return std::nullopt;
    return leftOutLinesLogLine(static_cast<std::size_t>(count));
}

std::string leftOutLinesLogLine(std::size_t count) {
    return "Extension app: " + std::to_string(count) + " more refused input line" +
           (count == 1 ? "" : "s") + " not logged (at most " +
           std::to_string(refusedLineLog::kBurst) + " a minute are)";
}

}  // namespace mirel::extension
