#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace mirel {

// Keeps refusals that anyone may cause (connections of other users, input
// lines of a group member) from flooding a log: the first `burst` refusals of
// each interval may have a line of their own, the others are only counted, and
// their count is due for one summary line once their interval has ended. An
// interval opens with the first refusal after the previous one has ended.
// Not thread-safe: one owner.
class refusalTally {
  public:
    using clock = std::chrono::steady_clock;

    explicit refusalTally(std::chrono::milliseconds interval, std::size_t burst = 0)
        : interval_(interval), burst_(burst) {}

    // Counts one refusal made at `now`; true when it is one of the first
    // `burst` of its interval and may have a line of its own.
    bool add(clock::time_point now);
    // When the refusals counted without a line are due for their summary;
    // std::nullopt while none is counted.
    std::optional<clock::time_point> dueAt() const;
    // The refusals counted without a line whose interval has ended by `now`
    // (clock::time_point::max(): all of them, at the end of a run), or 0; what
    // it returns is not returned again.
    long long takeDue(clock::time_point now);
    // The length of an interval.
    std::chrono::milliseconds interval() const { return interval_; }
    // How many refusals of an interval may have a line of their own.
    std::size_t burst() const { return burst_; }

  private:
    const std::chrono::milliseconds interval_;
    const std::size_t burst_;
    std::optional<clock::time_point> opened_;  // the current interval's start
    std::size_t inInterval_ = 0;               // refusals of the current interval
    long long counted_ = 0;                    // counted without a line, not taken yet
    clock::time_point countedSince_{};         // start of the interval of the first of them
};

}  // namespace mirel
