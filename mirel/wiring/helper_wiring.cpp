/*
 * Fills only the loopback and data-plane factories. Each lambda copies its settings by value, so
 * it can run after `settings` is gone, and builds its part from the agent it is given.
 */
#include "mirel/wiring/helper_wiring.h"

#include "mirel/ipc/agent_loopback_link.h"
#include "mirel/tunnel/wg_tunnel.h"

namespace mirel {

agentComponents helperComponents(const processWiringSettings& settings) {
    agentComponents parts;
    parts.loopback = [loopback = settings.loopback,
                      onWatchdog = settings.onWatchdog](mirelAgent& agent) {
        return makeAgentLoopbackLink(agent.linkHost(), loopback, onWatchdog);
    };
    parts.dataPlane = [tunnel = settings.tunnel](mirelAgent& agent) {
        return makeTunnelDataPlane(agent.planeHost(), tunnel);
    };
    return parts;
}

}  // namespace mirel
