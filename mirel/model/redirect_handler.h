#pragma once

#include "mirel/model/agent_records.h"

namespace mirel {

// Where the controller link hands a redirect of its bind reply: the agent
// stores the new controller, gateway instance and cloud settings, closes the
// controller connection (controllerLink::closeConnection, on the caller's
// thread: never call this from a task that closeConnection waits for) and
// fires "InnerEvent(Redirect)" on a background task.
//
// Thread-safety: may be called from any thread.
class redirectHandler {
  public:
    virtual ~redirectHandler() = default;
    virtual void modifyRegion(const redirectInfo& redirect) = 0;
};

}  // namespace mirel
