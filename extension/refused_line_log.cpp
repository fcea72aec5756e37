#include "extension/refused_line_log.h"

namespace mirel::extension {

std::vector<std::string> refusedLineLog::refuse(std::string line, Clock::time_point now) {
    std::vector<std::string> out;
    if (auto count = leftOut(now))
        out.push_back(std::move(*count));
    if (!windowStart_ || now - *windowStart_ >= kWindow) {
        windowStart_ = now;
        logged_ = 0;
    }
    if (logged_ < kBurst) {
        ++logged_;
        out.push_back(std::move(line));
    } else {
        ++counted_;
    }
    return out;
}

std::optional<std::string> refusedLineLog::leftOut(Clock::time_point now) {
    if (counted_ == 0 || !windowStart_ ||
        (now != Clock::time_point::max() && now - *windowStart_ < kWindow))
        return std::nullopt;
    const std::size_t count = counted_;
    counted_ = 0;
    return leftOutLinesLogLine(count);
}

std::string leftOutLinesLogLine(std::size_t count) {
    return "Extension app: " + std::to_string(count) + " more refused input line" +
           (count == 1 ? "" : "s") + " not logged (at most " +
           std::to_string(refusedLineLog::kBurst) + " a minute are)";
}

}  // namespace mirel::extension
