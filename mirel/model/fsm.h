#pragma once

#include <any>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "mirel/base/logger.h"

namespace mirel {

// Arguments that travel with an event, in order; which ones an event carries
// is fixed by the action that handles it.
using fsmArgs = std::vector<std::any>;

// One row of a transition table: in state `from`, event[k] leads to to[k] and
// runs action[k]. The three lists are parallel and not empty.
struct fsmTransition {
    std::string from;
    std::vector<std::string> to;
    std::vector<std::string> action;
    std::vector<std::string> event;
};

// Performs the actions of one machine. Implemented by the machine's owner.
class fsmDelegate {
  public:
    virtual ~fsmDelegate() = default;
    // Performs `action` with the event's arguments; its result is the trigger's result.
    // Called without the machine's lock, on the thread that fired the event.
    virtual std::string handleEvent(const std::string& from, const std::string& event,
                                    const std::string& to, const std::string& action,
                                    const fsmArgs& args) = 0;
    // Answers an event that has no transition in `state`.
    virtual std::string handleWrongTransition(const std::string& state,
                                              const std::string& event) = 0;
};

// The delegate of a machine whose owner performs its actions and answers its
// refused events in two of its own member functions. Logs each action it hands
// on and each event refused. The owner must outlive it.
template <typename Owner>
class fsmForwarder : public fsmDelegate {
  public:
    using Perform = std::string (Owner::*)(const std::string& action, const fsmArgs& args);
    using Refuse = std::string (Owner::*)(const std::string& state, const std::string& event);

    fsmForwarder(Owner& owner, Perform perform, Refuse refuse)
        : owner_(owner), perform_(perform), refuse_(refuse) {}

    std::string handleEvent(const std::string&, const std::string&, const std::string&,
                            const std::string& action, const fsmArgs& args) override {
        logMessagef(LogDebug, "FSM: Perform %s", action.c_str());
        return (owner_.*perform_)(action, args);
    }
    std::string handleWrongTransition(const std::string& state, const std::string& event) override {
        logMessagef(LogError, "FSM: Ignore %s in state %s", event.c_str(), state.c_str());
        return (owner_.*refuse_)(state, event);
    }

  private:
    Owner& owner_;
    Perform perform_;
    Refuse refuse_;
};

// A string-keyed finite-state machine. States, events and actions are names
// such as "OuterState(UnInit)"; they never contain '#'.
//
// trigger() may be called from any thread: the lookup and the state change are
// one step per event, and the action then runs outside the lock, so an action
// may fire further events on either machine.
class fsmMachine {
  public:
    // REQUIRES: every row has parallel, non-empty lists and no name holds '#'.
    // A malformed table is a fault of the program and throws std::invalid_argument.
    fsmMachine(std::string initial_state, const std::vector<fsmTransition>& rows,
               fsmDelegate& delegate);
    fsmMachine(const fsmMachine&) = delete;
    fsmMachine& operator=(const fsmMachine&) = delete;

    // Fires one event and returns the action's result, or the delegate's
    // wrong-transition answer when the current state has no such event.
    std::string trigger(const std::string& event, const fsmArgs& args = {});

    std::string state() const;

    // Takes the machine's lock and releases it at once: waits for a lookup in progress.
    void syncWithTrigger() const;

  private:
    std::string state_;
    mutable std::shared_mutex mutex_;  // used in exclusive mode only
    std::map<std::string, std::string> triggerMap_;
    fsmDelegate& delegate_;
};

}  // namespace mirel
