/*
 * Hands result codes to the one queue now open, with a mutex guarding only the current pointer;
 * queues are shared, so a replaced waiter still drains what it already got.
 */
#include "mirel/agent/result_channel.h"

#include "mirel/base/logger.h"

namespace mirel {

resultChannel::waiter resultChannel::open() {
    auto fresh = std::make_shared<Chan<std::int64_t>>(kCapacity);
    std::lock_guard lock(mutex_);
    current_ = fresh;
    return fresh;
}

void resultChannel::close(const waiter& w) {
    std::lock_guard lock(mutex_);
    if (current_ == w)
        current_.reset();
}

bool resultChannel::put(std::int64_t code) {
    waiter target;
    {
        std::lock_guard lock(mutex_);
        target = current_;
    }
    // try_push never blocks, so a closed queue, or one already holding kCapacity codes, drops the
    // code.
    if (!target || !target->try_push(code)) {
        logMessagef(LogInfo, "Agent: no call waits for result code %lld, dropped",
                    static_cast<long long>(code));
        return false;
    }
    return true;
}

void resultChannel::reset() {
    std::lock_guard lock(mutex_);
    current_.reset();
}

bool resultChannel::waiting() const {
    std::lock_guard lock(mutex_);
    return current_ != nullptr;
}

}  // namespace mirel
