#pragma once

#include "mirel/agent/agent.h"

namespace mirel {

// The process-wide agent (`agentInstance`). Created by the core's start-up when
// the library is loaded, before any exported operation, and never destroyed.
mirelAgent& processAgent();

// The process's wiring, in process_wiring.cpp: the components of the process-wide
// agent and the start-up steps that other modules contribute.
agentComponents processComponents();
// Start-up step before the agent: the ICMP pinger's protocol maps.
void processStartupBeforeAgent();
// Start-up step after the agent and the result-code table: the data plane's
// process settings.
void processStartupAfterAgent();

}  // namespace mirel
