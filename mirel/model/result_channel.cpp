/*
 * Routes result codes to calls that wait for them. open() registers a fresh bounded channel under
 * an operation name and a rising serial, and the caller waits on it until close() removes the
 * entry. The put overloads go through deliver(), which picks entries by operation and serial limit
 * under the mutex and pushes to them after releasing it. cancel() only flags entries; close() and
 * onlyCancelled() report the flag.
 */
#include "mirel/model/result_channel.h"

#include <algorithm>

#include "mirel/base/logger.h"

namespace mirel {

resultChannel::waiter resultChannel::open(std::string operation) {
    auto fresh = std::make_shared<Chan<std::int64_t>>(kCapacity);
    std::lock_guard lock(mutex_);
    // Serials start at 1 because opened_ is incremented first, so a mark of 0 taken before any
    // open reaches no waiter.
    waiting_.push_back({std::move(operation), fresh, ++opened_, false});
    return fresh;
}

bool resultChannel::close(const waiter& w) {
    std::lock_guard lock(mutex_);
    bool cancelled = false;
    // close() returns false when the waiter is not registered, for example after reset().
    std::erase_if(waiting_, [&](const entry& e) {
        if (e.queue != w)
            return false;
        cancelled = e.cancelled;
        return true;
    });
    return cancelled;
}

bool resultChannel::put(std::int64_t code) {
    // UINT64_MAX as the limit admits every waiter, whatever its serial.
    return deliver(nullptr, code, UINT64_MAX);
}

std::uint64_t resultChannel::mark() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

// Only waiters opened by the time of mark() are reached. With serials 1 to 3 open and mark()
// returning 3, a waiter opened later with serial 4 gets nothing from this put.
bool resultChannel::put(std::int64_t code, std::uint64_t upToMark) {
    return deliver(nullptr, code, upToMark);
}

bool resultChannel::put(std::string_view operation, std::int64_t code) {
    return deliver(&operation, code, UINT64_MAX);
}

bool resultChannel::deliver(const std::string_view* operation, std::int64_t code,
                            std::uint64_t upToMark) {
    std::vector<waiter> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : waiting_)
            if ((!operation || e.operation == *operation) && e.serial <= upToMark)
                targets.push_back(e.queue);
    }
    bool taken = false;
    // try_push runs on every target, even after one has taken the code, so each matching waiter is
    // offered it; taken is true when any push succeeded.
    for (const auto& target : targets) taken = target->try_push(code) || taken;
    if (!taken) {
        logMessagef(LogInfo, "Agent: no call waits for result code %lld%s%s, dropped",
                    static_cast<long long>(code), operation ? " of " : "",
                    operation ? std::string(*operation).c_str() : "");
    }
    return taken;
}

void resultChannel::reset() {
    std::lock_guard lock(mutex_);
    // Holders keep their channels, but put no longer reaches them and waiting() no longer reports
    // them.
    waiting_.clear();
}

bool resultChannel::waiting() const {
    std::lock_guard lock(mutex_);
    return !waiting_.empty();
}

bool resultChannel::waiting(std::string_view operation) const {
    std::lock_guard lock(mutex_);
    return std::any_of(waiting_.begin(), waiting_.end(),
                       [&](const entry& e) { return e.operation == operation; });
}

bool resultChannel::cancel(std::string_view operation) {
    std::lock_guard lock(mutex_);
    bool any = false;
    for (auto& e : waiting_)
        if (e.operation == operation)
            any = e.cancelled = true;
    return any;
}

// False when no entry of the operation waits; true only when at least one does and all of them are
// cancelled.
bool resultChannel::onlyCancelled(std::string_view operation) const {
    std::lock_guard lock(mutex_);
    bool any = false;
    for (const auto& e : waiting_) {
        if (e.operation != operation)
            continue;
        if (!e.cancelled)
            return false;
        any = true;
    }
    return any;
}

}  // namespace mirel
