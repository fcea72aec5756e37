#include "mirel/agent/process_agent.h"

namespace mirel {

// Each component that a build includes is plugged in here; an empty entry keeps
// the stand-in that reports "not available":
//   controller  -> the controller connection and its inner machine (mirel/controller)
//   store       -> the store-directory actions and notification pump
//   loopback    -> the loopback link between the two programs (mirel/ipc)
//   dataPlane   -> the tunnel device (mirel/tunnel)
//   kesto, lumo -> holders whose client factories build the cloud clients
agentComponents processComponents() { return {}; }

void processStartupBeforeAgent() {}

void processStartupAfterAgent() {}

}  // namespace mirel
