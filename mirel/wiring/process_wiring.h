#pragma once

#include "lumo/settings.h"
#include "mirel/agent/agent.h"
#include "mirel/agent/agent_settings.h"
#include "mirel/controller/controller_settings.h"
#include "mirel/ipc/extension_app_link.h"
#include "mirel/ipc/loopback_settings.h"
#include "mirel/shipping/kesto_client.h"
#include "mirel/shipping/quality_reporter.h"
#include "mirel/tunnel/tunnel_settings.h"

namespace mirel {

struct controllerLinkAgent;

// Settings of the components that processComponents builds. Production values
// are the defaults; tests shrink the timings, let the kernel pick the loopback
// port and catch the helper's watchdog instead of ending the test process.
struct processWiringSettings {
    agentSettings agent;
    // Timings of the controller connection and its tasks (its trust settings
    // come from the configuration file at each connect).
    controllerSettings controller;
    loopbackSettings loopback;
    // Ends the helper's process when the desktop agent's heartbeats stop (default: _exit).
    extensionAppLink::exitHook onWatchdog;
    kestoClientSettings kesto;
    lumo::ClientSettings lumo;
    tunnelStartSettings tunnel;
    qualityReporterSettings quality;
};

// The components of the process-wide agent, and of every agent a test builds the
// same way: the real loopback link, controller link, object-storage client and
// log-service client, the tunnel data plane and the tunnel-quality reporter.
// The store directory and the notification pump are the agent's own.
agentComponents processComponents(const processWiringSettings& settings = {});

// What the controller link reaches of `agent`: its narrow interfaces and its
// cloud holders (for tests that build the link themselves).
controllerLinkAgent controllerLinkAgentOf(mirelAgent& agent);

// Environment variable naming a JSON file of shorter timings for end-to-end
// runs and demos (the product never sets it).
inline constexpr const char* kTimingOverridesVariable = "VELMORA_TIMINGS";

// Applies the file named by VELMORA_TIMINGS, when set, to `settings`. Its
// fields, all optional, whole numbers: "heartbeatIntervalMs",
// "watchdogTimeoutMs", "settleDelayMs", "onlineWaitMs", "inBandProbes",
// "inBandIntervalMs", "inBandWindowMs", "inBandReplyLimitMs", "outBandCount",
// "outBandIntervalMs", "outBandWaitMs", "logUploadPeriodMs" (the log upload
// task's period), "qualityRecordEvery" (tunnel statistics per log-service
// record). A value out of range is left out with a log line. Ignored in a program with raised
// privileges (secure_getenv).
void applyTimingOverrides(processWiringSettings& settings);

}  // namespace mirel
