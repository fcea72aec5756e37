/*
 * Builds a string-keyed transition table once and then drives a machine over it, one event at a
 * time. The constructor checks every name and flattens each row into entries keyed "from#event"
 * that map to "to#action". trigger() looks up the current state and the event under the lock,
 * moves the state, and releases the lock before calling the delegate, so an action may fire
 * further events. state() and syncWithTrigger() take the same lock.
 */
#include "mirel/model/fsm.h"

#include <mutex>
#include <stdexcept>

#include "mirel/base/logger.h"

namespace mirel {
namespace {

constexpr char kSeparator = '#';

// Rejecting '#' keeps every key and value splittable at its first separator, so a target or action
// name can never be cut in the wrong place.
void checkName(const std::string& name) {
    if (name.empty() || name.find(kSeparator) != std::string::npos)
        throw std::invalid_argument("state-machine name is empty or holds '#': " + name);
}

}  // namespace

fsmMachine::fsmMachine(std::string initial_state, const std::vector<fsmTransition>& rows,
                       fsmDelegate& delegate)
    : state_(std::move(initial_state)), delegate_(delegate) {
    checkName(state_);
    for (const auto& row : rows) {
        if (row.to.size() != row.action.size() || row.to.size() != row.event.size() ||
            row.to.empty())
            throw std::invalid_argument(
                "Event's number should equal to action's number and state's number");
        checkName(row.from);
        for (size_t k = 0; k < row.to.size(); ++k) {
            checkName(row.to[k]);
            checkName(row.action[k]);
            checkName(row.event[k]);
            // A row with from "A", event {"Go"}, to {"B"} and action {"Run"} gives the entry
            // "A#Go" -> "B#Run"; a later row with the same state and event overwrites an earlier
            // one.
            triggerMap_[row.from + kSeparator + row.event[k]] =
                row.to[k] + kSeparator + row.action[k];
        }
    }
}

std::string fsmMachine::trigger(const std::string& event, const fsmArgs& args) {
    std::string target, action;
    {
        std::unique_lock lock(mutex_);
        logMessagef(LogDebug, "FSM: Receive %s in %s", event.c_str(), state_.c_str());
        const auto entry = triggerMap_.find(state_ + kSeparator + event);
        if (entry == triggerMap_.end()) {
            // Copied before unlocking because state_ may change as soon as the lock is released,
            // and the delegate runs without the lock.
            const std::string state = state_;
            lock.unlock();
            return delegate_.handleWrongTransition(state, event);
        }
        const auto split = entry->second.find(kSeparator);
        target = entry->second.substr(0, split);
        action = entry->second.substr(split + 1);
        if (target != state_) {
            logMessagef(LogDebug, "FSM: State change -- %s -> %s", state_.c_str(), target.c_str());
            state_ = target;
        }
    }
    return delegate_.handleEvent(target, event, target, action, args);
}

std::string fsmMachine::state() const {
    std::unique_lock lock(mutex_);
    return state_;
}

void fsmMachine::syncWithTrigger() const {
    std::unique_lock lock(mutex_);
}

}  // namespace mirel
