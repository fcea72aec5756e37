/*
 * Closes once under the mutex, then wakes the condition-variable waiters and makes the eventfd
 * readable by adding 1 to its counter.
 */
#include "mirel/base/signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace mirel {

Signal::Signal() : event_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

bool Signal::close() {
    {
        std::lock_guard lock(mutex_);
        // Setting the flag under the mutex keeps a waiter from missing the notify between testing
        // its predicate and going to sleep.
        if (closed_.exchange(true, std::memory_order_acq_rel))
            return false;
    }
    cv_.notify_all();
    if (event_fd_) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(event_fd_.get(), &one, sizeof one);
    }
    return true;
}

void Signal::wait() const {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return closed(); });
}

bool Signal::wait_for(std::chrono::nanoseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return closed(); });
}

}  // namespace mirel
