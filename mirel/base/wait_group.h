#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace mirel {

// Counts running tasks; wait() returns when the count is back to zero. Thread-safe.
class WaitGroup {
  public:
    void add(int n = 1) {
        std::lock_guard lock(mutex_);
        count_ += n;
        if (count_ <= 0)
            cv_.notify_all();
    }
    void done() { add(-1); }

    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return count_ <= 0; });
    }
    // Returns true if the count reached zero within `timeout`.
    bool wait_for(std::chrono::nanoseconds timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return count_ <= 0; });
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

}  // namespace mirel
