#pragma once

#include <chrono>
#include <optional>

namespace mirel {

// Counts refusals that get no log line of their own, so that a flood of them
// costs at most one summary line per interval: the first refusal after a
// quiet spell opens an interval, and its count is due at the interval's end.
// Not thread-safe: one owner (the accepting task).
class refusalTally {
  public:
    using clock = std::chrono::steady_clock;

    explicit refusalTally(std::chrono::milliseconds interval) : interval_(interval) {}

    // Counts one refusal made at `now`.
    void add(clock::time_point now);
    // When the refusals counted so far are due for their line; std::nullopt
    // while none is counted.
    std::optional<clock::time_point> dueAt() const;
    // The refusals counted in an interval that has ended by `now`, or 0 while
    // none is due; what it returns is not returned again.
    long long takeDue(clock::time_point now);
    // The length of an interval.
    std::chrono::milliseconds interval() const { return interval_; }

  private:
    const std::chrono::milliseconds interval_;
    long long count_ = 0;
    clock::time_point opened_{};
};

}  // namespace mirel
