#include "mirel/agent/process_agent.h"
#include "mirel/controller/agent_controller_link.h"

namespace mirel {

// Each component that a build includes is plugged in here; an empty entry keeps
// the stand-in that reports "not available":
//   controller  -> the controller connection and its inner machine (mirel/controller)
//   store       -> the store-directory actions and notification pump
//   loopback    -> the loopback link between the two programs (mirel/ipc)
//   dataPlane   -> the tunnel device (mirel/tunnel)
//   kesto, lumo -> holders whose client factories build the cloud clients
agentComponents processComponents() {
    agentComponents parts;
    parts.controller = [](mirelAgent& agent) { return makeControllerLink(agent); };
    return parts;
}

void processStartupBeforeAgent() {}

void processStartupAfterAgent() {}

}  // namespace mirel
