#pragma once

#include "mirel/agent/agent.h"
#include "mirel/agent/agent_settings.h"
#include "mirel/ipc/extension_app_link.h"
#include "mirel/ipc/loopback_settings.h"
#include "mirel/shipping/kesto_client.h"
#include "mirel/tunnel/quality_reporter.h"
#include "mirel/tunnel/tunnel_settings.h"
#include "lumo/settings.h"

namespace mirel {

// Settings of the components that processComponents builds. Production values
// are the defaults; tests shrink the timings, let the kernel pick the loopback
// port and catch the helper's watchdog instead of ending the test process.
struct processWiringSettings {
    agentSettings agent;
    loopbackSettings loopback;
    // Ends the helper's process when the desktop agent's heartbeats stop (default: _exit).
    extensionAppLink::exitHook onWatchdog;
    kestoClientSettings kesto;
    lumo::ClientSettings lumo;
    tunnelStartSettings tunnel;
    qualityReporterSettings quality;
};

// The components of the process-wide agent, and of every agent a test builds the
// same way: the real loopback link, object-storage client and log-service
// client, the tunnel data plane and the tunnel-quality reporter; stand-ins for
// the parts not in this build yet (controller connection). The store directory
// and the notification pump are the agent's own.
agentComponents processComponents(const processWiringSettings& settings = {});

}  // namespace mirel
