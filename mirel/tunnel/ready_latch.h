#pragma once

#include <atomic>
#include <cstdint>

#include "mirel/base/cpu_pause.h"

namespace mirel {

// The one-shot hand-over of a work element between stages: the producer arms it
// before queueing, a worker opens it when the element is sealed, opened or
// dropped, and the in-order stage waits until it is open.
//
// Opening costs a system call only when somebody already sleeps on the latch,
// and a waiter spins briefly first: sealing one packet takes about a
// microsecond, less than a sleep and a wake-up. Thread-safe; arm() must not
// race with wait() (the producer arms before anybody can see the element).
class ReadyLatch {
  public:
    // Not ready. REQUIRES: nobody waits on the latch.
    void arm() { state_.store(kPending, std::memory_order_relaxed); }

    // Ready; wakes the waiter, if any.
    void open() {
        if (state_.exchange(kOpen, std::memory_order_release) == kSleeping)
            state_.notify_all();
    }

    bool isOpen() const { return state_.load(std::memory_order_acquire) == kOpen; }

    // Returns once the latch is open.
    void wait() {
        for (int spin = 0; spin < kSpins; ++spin) {
            if (isOpen())
                return;
            cpuPause();
        }
        std::uint32_t seen = state_.load(std::memory_order_acquire);
        while (seen != kOpen) {
            if (seen == kPending &&
                !state_.compare_exchange_weak(seen, kSleeping, std::memory_order_acquire)) {
                continue;  // `seen` was reloaded
            }
            state_.wait(kSleeping, std::memory_order_acquire);
            seen = state_.load(std::memory_order_acquire);
        }
    }

  private:
    static constexpr std::uint32_t kOpen = 0;
    static constexpr std::uint32_t kPending = 1;
    static constexpr std::uint32_t kSleeping = 2;  // pending, and a waiter sleeps on it
    static constexpr int kSpins = 512;

    std::atomic<std::uint32_t> state_{kOpen};
};

}  // namespace mirel
