/*
 * Holds at most one pending logout wait, a one-slot channel behind a mutex, and each new
 * expectation replaces the one before.
 */
#include "mirel/agent/agent_channels.h"

namespace mirel {

agentChannels::logoutWait agentChannels::expectLogoutReply() {
    auto wait = std::make_shared<Chan<bool>>(1);
    std::lock_guard lock(logoutMutex_);
    logoutReply_ = wait;
    return wait;
}

void agentChannels::endLogoutWait(const logoutWait& wait) {
    std::lock_guard lock(logoutMutex_);
    // Only the wait this caller got is cleared, so a newer expectation installed since then stays.
    if (logoutReply_ == wait)
        logoutReply_.reset();
}

void agentChannels::signalLogoutReply() {
    logoutWait waiting;
    {
        std::lock_guard lock(logoutMutex_);
        waiting = logoutReply_;
    }
    if (waiting)
        waiting->try_push(true);
}

}  // namespace mirel
