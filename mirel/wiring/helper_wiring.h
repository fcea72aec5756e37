#pragma once

#include "mirel/agent/agent.h"
#include "mirel/wiring/process_wiring.h"

namespace mirel {

// The components of the tunnel helper's agent: the loopback link to the
// desktop program and the tunnel data plane, nothing else. The helper never
// signs in, uploads logs or reports tunnel quality (the desktop program's agent
// does), so it builds no controller connection and no object-storage or
// log-service client, and its program links none of their libraries. The
// parts left out keep the agent's "not available" stand-ins.
agentComponents helperComponents(const processWiringSettings& settings = {});

}  // namespace mirel
