#pragma once

#include <chrono>

namespace mirel {

// Whether a reader that found its descriptor empty should look again at once
// rather than sleep: for a short while, and only while a bulk stream runs (a
// large read came in lately). During a stream the next read is usually
// microseconds away, and putting the reader to sleep and waking it costs the
// stream far more than the looking costs a processor; a ping or a trickle of
// small packets never makes the reader spin. One reader's; not thread-safe.
//
// A reader whose stream may come as small reads only (the tunnel socket during
// an upload, which carries the stream's acknowledgements) also counts a read
// that follows the one before within `burstGap` as a stream's; a ping, or a
// trickle of fewer than one read per `burstGap`, still never makes it spin.
class BulkSpin {
  public:
    using Clock = std::chrono::steady_clock;
    // How long a reader looks before it sleeps (measured: one TCP upload
    // stream 10-15 % faster with 200 or 500 µs than without).
    static constexpr std::chrono::microseconds kSpin{200};
    // A large read further back than this has ended the stream.
    static constexpr std::chrono::microseconds kStreamGap{1000};

    BulkSpin() = default;
    explicit BulkSpin(std::chrono::microseconds burstGap) : burstGap_(burstGap) {}

    // A read came in; `large` marks a read only a bulk stream gives.
    void read(bool large, Clock::time_point now) {
        const bool burst = burstGap_.count() > 0 && lastRead_ != Clock::time_point{} &&
                           now - lastRead_ < burstGap_;
        lastRead_ = now;
        spinUntil_ = {};
        if (large || burst)
            lastStreamRead_ = now;
    }

    // The descriptor was empty: true to look again now, false to sleep.
    bool retry(Clock::time_point now) {
        if (spinUntil_ == Clock::time_point{}) {
            if (lastStreamRead_ == Clock::time_point{} || now - lastStreamRead_ > kStreamGap)
                return false;
            spinUntil_ = now + kSpin;
        }
        return now < spinUntil_;
    }

    // The reader sleeps: it spins again only after the next large read (or burst).
    void sleeping() {
        lastStreamRead_ = {};
        spinUntil_ = {};
    }

  private:
    std::chrono::microseconds burstGap_{0};  // 0: only large reads make a stream
    Clock::time_point lastRead_{};
    Clock::time_point lastStreamRead_{};
    Clock::time_point spinUntil_{};
};

}  // namespace mirel
