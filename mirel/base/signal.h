#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "mirel/base/unique_fd.h"

namespace mirel {

// A close-once event: starts open, close() fires it for every current and future
// waiter. Closing twice is harmless. Thread-safe.
//
// fd() is an eventfd that becomes readable when the signal closes, so a thread
// blocked in poll() on a socket can be woken as well (closing a socket does not
// wake a thread blocked on it).
class Signal {
  public:
    Signal();
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    // Returns true for the call that actually closed the signal.
    bool close();
    bool closed() const { return closed_.load(std::memory_order_acquire); }

    void wait() const;
    // Returns true if the signal closed within `timeout`.
    bool wait_for(std::chrono::nanoseconds timeout) const;

    // Readable once closed; -1 if no eventfd could be made (then poll with a short time-out).
    int fd() const { return event_fd_.get(); }

  private:
    std::atomic<bool> closed_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    UniqueFd event_fd_;
};

}  // namespace mirel
