#pragma once

#include <chrono>

namespace mirel {

// Whether a reader that found its descriptor empty should look again at once
// rather than sleep: for a short while, and only while a bulk stream runs (a
// large read came in lately). During a stream the next read is usually
// microseconds away, and putting the reader to sleep and waking it costs the
// stream far more than the looking costs a processor; a ping or a trickle of
// small packets never makes the reader spin. One reader's; not thread-safe.
class BulkSpin {
  public:
    using Clock = std::chrono::steady_clock;
    // How long a reader looks before it sleeps (measured: one TCP upload
    // stream 10-15 % faster with 200 or 500 µs than without).
    static constexpr std::chrono::microseconds kSpin{200};
    // A large read further back than this has ended the stream.
    static constexpr std::chrono::microseconds kStreamGap{1000};

    // A read came in; `large` marks a read only a bulk stream gives.
    void read(bool large, Clock::time_point now) {
        spinUntil_ = {};
        if (large)
            lastLarge_ = now;
    }

    // The descriptor was empty: true to look again now, false to sleep.
    bool retry(Clock::time_point now) {
        if (spinUntil_ == Clock::time_point{}) {
            if (lastLarge_ == Clock::time_point{} || now - lastLarge_ > kStreamGap)
                return false;
            spinUntil_ = now + kSpin;
        }
        return now < spinUntil_;
    }

    // The reader sleeps: it spins again only after the next large read.
    void sleeping() {
        lastLarge_ = {};
        spinUntil_ = {};
    }

  private:
    Clock::time_point lastLarge_{};
    Clock::time_point spinUntil_{};
};

}  // namespace mirel
