#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "mirel/base/refusal_tally.h"

namespace mirel::extension {

// Keeps refused input lines from flooding the system log: any member of the
// helper's group may write as many as a pipe carries. The first kBurst refused
// lines of each kWindow are logged as they come; the others are only counted,
// and the count is logged once their window has passed. Not thread-safe.
class refusedLineLog {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kBurst = 10;
    static constexpr std::chrono::seconds kWindow{60};

    // The system-log lines for one refused input line at `now`: the count left
    // out in a window that has passed (when any), then `line` itself while the
    // burst of its window lasts.
    std::vector<std::string> refuse(std::string line, Clock::time_point now);
    // The count left out, once their window has passed by `now`; Clock::time_point::max()
    // at the end of the run takes it whatever the time.
    std::optional<std::string> leftOut(Clock::time_point now);

  private:
    refusalTally tally_{kWindow, kBurst};
};

// The system-log line for `count` refused input lines that were not logged.
std::string leftOutLinesLogLine(std::size_t count);

}  // namespace mirel::extension
