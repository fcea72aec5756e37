#pragma once

#include <string>

#include "mirel/model/fsm.h"

namespace mirel {

// The agent's outer state machine, as the parts that move it see it: the
// controller link (sign-in, load and failure outcomes) and the loopback link
// (events the tunnel helper reports).
//
// Thread-safety: may be called from any thread; transitions are applied one at
// a time.
class outerEventSink {
  public:
    virtual ~outerEventSink() = default;
    // Fires `event` (an "OuterEvent(...)" name) with `args`, runs its action on
    // the caller's thread and returns the action's answer (apiResponse JSON), or
    // the refusal when the current state does not take the event.
    virtual std::string triggerOuter(const std::string& event, const fsmArgs& args) = 0;
};

}  // namespace mirel
