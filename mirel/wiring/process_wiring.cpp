#include "mirel/wiring/process_wiring.h"

#include "mirel/controller/agent_controller_link.h"
#include "mirel/ipc/agent_loopback_link.h"
#include "mirel/shipping/log_upload_tick.h"
#include "mirel/shipping/lumo_client.h"

namespace mirel {

// Each component that a build includes is plugged in here, with only what it
// uses of the agent; an empty entry keeps the stand-in that reports "not
// available" (unavailable_components.h):
//   controller      -> the controller link (mirel/controller): controllerLinkAgent
//   loopback        -> the loopback link (mirel/ipc): the agent's linkHost
//   dataPlane       -> none: the tunnel device runs in the helper (tunnel_helper.h)
//   qualityReporter -> continuousReportTunnelQuality (mirel/tunnel): the record
//                      book, the channels and the log-service holder
controllerLinkAgent controllerLinkAgentOf(mirelAgent& agent) {
    return {.records = agent.records(),
            .outerEvents = agent,
            .results = agent.channels(),
            .queues = agent.channels(),
            .tasks = agent,
            .redirects = agent,
            .kesto = agent.kestoClient(),
            .lumo = agent.lumoClient()};
}

agentComponents processComponents(const processWiringSettings& settings) {
    agentComponents parts;
    parts.controller = [connection = settings.controller](mirelAgent& agent) {
        controllerLinkSettings controller;
        controller.connection = connection;
        // A completed load hands the tunnel parameters to the helper's agent.
        controller.publishTunnelInfo = [&agent] { agent.updateTunnelInfo(); };
        controller.uploadLogFiles = uploadLogFiles;
        return makeControllerLink(controllerLinkAgentOf(agent), controller);
    };
    parts.loopback = [loopback = settings.loopback](mirelAgent& agent) {
        return makeAgentLoopbackLink(agent.linkHost(), loopback);
    };
    parts.qualityReporter = [quality = settings.quality](mirelAgent& agent) {
        return makeTunnelQualityReporter(agent.records(), agent.channels(), agent.lumoClient(),
                                         quality);
    };
    parts.kesto = std::make_shared<kestoClient>(settings.kesto);
    parts.lumo = std::make_shared<lumoClient>(settings.lumo);
    return parts;
}

void applyTimingOverrides(processWiringSettings& settings) {
    const auto timings = readTimingOverrides();
    if (!timings)
        return;
    applyLoopbackTimings(*timings, settings.loopback);
    settings.controller.logUploadPeriod =
        timings->logUploadPeriod.value_or(settings.controller.logUploadPeriod);
    settings.quality.averageOver =
        timings->qualityRecordEvery.value_or(settings.quality.averageOver);
}

}  // namespace mirel
