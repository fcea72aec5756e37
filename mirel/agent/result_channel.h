#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "mirel/base/chan.h"

namespace mirel {

// The road of result codes from the controller side to the one exported
// operation that waits for them (the agent's code channel).
//
// A waiting action opens its own queue before it fires the event that will
// answer it, so an early code is never lost; codes put while nobody waits are
// logged and dropped, so a stale code never answers a later call. Thread-safe.
class resultChannel {
  public:
    using waiter = std::shared_ptr<Chan<std::int64_t>>;
    static constexpr std::size_t kCapacity = 100;

    // A fresh queue that receives every code from now on, until closed or reset.
    waiter open();
    // Stops `w` from receiving codes (no effect when another waiter is current).
    void close(const waiter& w);
    // Hands `code` to the current waiter. False (and a log line) when nobody waits.
    bool put(std::int64_t code);
    // Forgets the current waiter: codes it has not taken stay with it, later
    // codes need a new waiter. The failure path calls this after delivering its code.
    void reset();
    bool waiting() const;

  private:
    mutable std::mutex mutex_;
    waiter current_;
};

}  // namespace mirel
