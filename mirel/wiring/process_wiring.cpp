#include "mirel/wiring/process_wiring.h"

#include "mirel/controller/agent_controller_link.h"
#include "mirel/ipc/agent_loopback_link.h"
#include "mirel/shipping/lumo_client.h"
#include "mirel/tunnel/wg_tunnel.h"

namespace mirel {

// Each component that a build includes is plugged in here; an empty entry keeps
// the stand-in that reports "not available" (unavailable_components.h):
//   dataPlane       -> the tunnel device (mirel/tunnel)
//   qualityReporter -> continuousReportTunnelQuality (mirel/tunnel)
agentComponents processComponents(const processWiringSettings& settings) {
    agentComponents parts;
    controllerLinkSettings controller;
    controller.connection = settings.controller;
    // A completed load hands the tunnel parameters to the helper's agent.
    controller.publishTunnelInfo = [](mirelAgent& agent) { agent.updateTunnelInfo(); };
    parts.controller = [controller](mirelAgent& agent) {
        return makeControllerLink(agent, controller);
    };
    parts.loopback = [loopback = settings.loopback,
                      onWatchdog = settings.onWatchdog](mirelAgent& agent) {
        return makeAgentLoopbackLink(agent, loopback, onWatchdog);
    };
    parts.dataPlane = [tunnel = settings.tunnel](mirelAgent& agent) {
        return makeTunnelDataPlane(agent, tunnel);
    };
    parts.qualityReporter = [quality = settings.quality](mirelAgent& agent) {
        return makeTunnelQualityReporter(agent, quality);
    };
    parts.kesto = std::make_shared<kestoClient>(settings.kesto);
    parts.lumo = std::make_shared<lumoClient>(settings.lumo);
    return parts;
}

}  // namespace mirel
