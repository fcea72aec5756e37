#include "mirel/wiring/process_wiring.h"

#include "mirel/controller/agent_controller_link.h"
#include "mirel/ipc/agent_loopback_link.h"
#include "mirel/shipping/lumo_client.h"
#include "mirel/tunnel/wg_tunnel.h"

namespace mirel {

// Each component that a build includes is plugged in here, with only the
// agent's interfaces it uses; an empty entry keeps the stand-in that reports
// "not available" (unavailable_components.h):
//   controller      -> the controller link (mirel/controller): controllerLinkAgent
//   loopback        -> the loopback link (mirel/ipc): loopbackHost
//   dataPlane       -> the tunnel device (mirel/tunnel): dataPlaneHost
//   qualityReporter -> continuousReportTunnelQuality (mirel/tunnel): records,
//                      queues and the log-service holder
controllerLinkAgent controllerLinkAgentOf(mirelAgent& agent) {
    return {agent, agent, agent, agent, agent, agent, agent.kestoClient(), agent.lumoClient()};
}

agentComponents processComponents(const processWiringSettings& settings) {
    agentComponents parts;
    parts.controller = [connection = settings.controller](mirelAgent& agent) {
        controllerLinkSettings controller;
        controller.connection = connection;
        // A completed load hands the tunnel parameters to the helper's agent.
        controller.publishTunnelInfo = [&agent] { agent.updateTunnelInfo(); };
        return makeControllerLink(controllerLinkAgentOf(agent), controller);
    };
    parts.loopback = [loopback = settings.loopback,
                      onWatchdog = settings.onWatchdog](mirelAgent& agent) {
        return makeAgentLoopbackLink(agent, loopback, onWatchdog);
    };
    parts.dataPlane = [tunnel = settings.tunnel](mirelAgent& agent) {
        return makeTunnelDataPlane(agent, tunnel);
    };
    parts.qualityReporter = [quality = settings.quality](mirelAgent& agent) {
        return makeTunnelQualityReporter(agent, agent, agent.lumoClient(), quality);
    };
    parts.kesto = std::make_shared<kestoClient>(settings.kesto);
    parts.lumo = std::make_shared<lumoClient>(settings.lumo);
    return parts;
}

}  // namespace mirel
