#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace mirel {

// Lets through at most `perSecond` log lines of one kind per second, so a flood
// of bad datagrams cannot flood the log. The first line after a throttled second
// learns how many lines were held back. Thread-safe, lock-free.
class LogRateLimiter {
  public:
    explicit LogRateLimiter(std::uint32_t perSecond = 10) : per_second_(perSecond) {}

    // True if a line may be written now; `suppressed` gets the count of lines
    // held back since the last one written.
    bool allow(std::uint64_t& suppressed) {
        const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
        std::int64_t window = window_.load(std::memory_order_relaxed);
        if (window != now && window_.compare_exchange_strong(window, now))
            count_.store(0);
        if (count_.fetch_add(1, std::memory_order_relaxed) < per_second_) {
            suppressed = suppressed_.exchange(0, std::memory_order_relaxed);
            return true;
        }
        suppressed_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }

  private:
    const std::uint32_t per_second_;
    std::atomic<std::int64_t> window_{0};
    std::atomic<std::uint32_t> count_{0};
    std::atomic<std::uint64_t> suppressed_{0};
};

}  // namespace mirel
