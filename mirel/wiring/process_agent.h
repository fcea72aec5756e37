#pragma once

#include "mirel/agent/agent.h"

namespace mirel {

// The desktop program's process-wide agent (`agentInstance`). Created by the
// core's start-up when the library is loaded, before any exported operation,
// from processComponents() (process_wiring.h), and never destroyed: the
// process's exit runs its shutdown. The tunnel helper has no agent: its core is
// a tunnelHelper of its own (tunnel_helper.h).
mirelAgent& processAgent();

// The process's start-up steps that other modules contribute (process_wiring.cpp).
// Before the agent: the ICMP pinger's protocol maps.
void processStartupBeforeAgent();
// After the agent and the result-code table: the data plane's process settings.
void processStartupAfterAgent();

}  // namespace mirel
