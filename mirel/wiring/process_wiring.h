#pragma once

#include "lumo/settings.h"
#include "mirel/agent/agent.h"
#include "mirel/agent/agent_settings.h"
#include "mirel/controller/controller_settings.h"
#include "mirel/ipc/loopback_settings.h"
#include "mirel/shipping/kesto_client.h"
#include "mirel/shipping/quality_reporter.h"
#include "mirel/wiring/timing_overrides.h"

namespace mirel {

struct controllerLinkAgent;

// Settings of the components that processComponents builds (the desktop
// program's; the tunnel helper's are tunnelHelperSettings, tunnel_helper.h).
// Production values are the defaults; tests shrink the timings and let the
// kernel pick the loopback port.
struct processWiringSettings {
    agentSettings agent;
    // Timings of the controller connection and its tasks (its trust settings
    // come from the configuration file at each connect).
    controllerSettings controller;
    loopbackSettings loopback;
    kestoClientSettings kesto;
    lumo::ClientSettings lumo;
    qualityReporterSettings quality;
};

// The components of the process-wide agent, and of every agent a test builds the
// same way: the real loopback link, controller link, object-storage client and
// log-service client and the tunnel-quality reporter. The desktop program runs
// no tunnel device: its data plane is the stand-in that reports "not available".
// The store directory and the notification pump are the agent's own.
agentComponents processComponents(const processWiringSettings& settings = {});

// What the controller link reaches of `agent`: its narrow interfaces and its
// cloud holders (for tests that build the link themselves).
controllerLinkAgent controllerLinkAgentOf(mirelAgent& agent);

// Applies the file named by VELMORA_TIMINGS (timing_overrides.h) to the
// desktop program's timings.
void applyTimingOverrides(processWiringSettings& settings);

}  // namespace mirel
