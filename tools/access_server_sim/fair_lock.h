#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace mirel::sim {

// A lock granted in the order it was asked for: a task that takes it again and
// again (the tun task under a long download) cannot starve one that waits
// (a receive task reflecting a probe). try_lock succeeds only when nobody holds
// or waits for it. Meets Lockable, so std::unique_lock works with it.
class FairLock {
  public:
    void lock() {
        std::unique_lock lock(mutex_);
        const std::uint64_t ticket = next_++;
        turn_.wait(lock, [&] { return serving_ == ticket; });
    }
    bool try_lock() {
        std::lock_guard lock(mutex_);
        if (next_ != serving_)
            return false;
        ++next_;
        return true;
    }
    void unlock() {
        bool waiting = false;
        {
            std::lock_guard lock(mutex_);
            ++serving_;
            waiting = next_ != serving_;
        }
        if (waiting)
            turn_.notify_all();
    }
    // Tasks holding the lock or waiting for it.
    std::uint64_t queued() {
        std::lock_guard lock(mutex_);
        return next_ - serving_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0;     // the ticket the next asker gets
    std::uint64_t serving_ = 0;  // the ticket that holds the lock (or may take it)
};

}  // namespace mirel::sim
