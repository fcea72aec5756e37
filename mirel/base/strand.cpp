/*
 * post() appends to a shared queue and starts a detached drain thread only when the running flag
 * is clear; that thread holds the state by shared_ptr, so it outlives the Strand.
 */
#include "mirel/base/strand.h"

#include <system_error>

#include "mirel/base/logger.h"
#include "mirel/base/spawn.h"

namespace mirel {

Strand::Strand(std::string name) : state_(std::make_shared<state>()) {
    state_->name = std::move(name);
}

void Strand::post(std::function<void()> work) {
    {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back(std::move(work));
        if (state_->running)
            return;
        state_->running = true;
    }
    try {
        spawnDetached(state_->name, [s = state_] { drain(s); });
    } catch (const std::system_error& e) {
        logMessagef(LogError, "%s: cannot start a thread, work waits for the next post -- %s",
                    state_->name.c_str(), e.what());
        std::lock_guard lock(state_->mutex);
        state_->running = false;
    }
}

void Strand::drain(const std::shared_ptr<state>& s) {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(s->mutex);
            if (s->queue.empty()) {
                // Cleared under the same lock that saw the queue empty, so a concurrent post
                // either queued before this check or sees running false and starts a new thread.
                s->running = false;
                return;
            }
            work = std::move(s->queue.front());
            s->queue.pop_front();
        }
        runGuarded(s->name, work);
    }
}

}  // namespace mirel
