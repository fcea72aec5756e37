#pragma once

#include <memory>

#include "mirel/model/agent_queues.h"
#include "mirel/model/call_results.h"
#include "mirel/model/cloud_holders.h"
#include "mirel/model/controller_link.h"
#include "mirel/model/loopback_link.h"
#include "mirel/model/tunnel_data_plane.h"
#include "mirel/model/tunnel_quality_reporter.h"

namespace mirel {

// Stand-ins for components a build does not include. Each one reports that the
// service is not available (a log line and a failure code or error text) and
// never claims success for work it does not do.

// Login ends with 50 (cannot connect); requests fail; a failure event hands its
// code to a waiting call.
std::unique_ptr<controllerLink> makeUnavailableController(callResults& results);
// No port is ever open, no helper is admitted; frames are dropped with a log line.
std::unique_ptr<loopbackLink> makeUnavailableLoopback();
// A tunnel start answers 55; nothing ever runs.
std::unique_ptr<tunnelDataPlane> makeUnavailableDataPlane();
// Says once that no reporter exists and drops every tunnel statistic, so the
// loopback reader that queues them never waits on a queue nobody empties.
std::unique_ptr<tunnelQualityReporter> makeUnavailableQualityReporter(agentQueues& queues);
// Holders that never have a client: start and init fail with a reason, an
// upload fails, the login record and log-service records are skipped.
std::shared_ptr<kestoHolder> makeNoKestoClient();
std::shared_ptr<lumoHolder> makeNoLumoClient();

}  // namespace mirel
