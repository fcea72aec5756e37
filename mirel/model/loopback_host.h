#pragma once

#include <string>

#include "mirel/base/chan.h"
#include "mirel/model/agent_queues.h"
#include "mirel/model/fsm.h"
#include "mirel/model/notification_queue.h"
#include "mirel/model/tunnel_info.h"
#include "mirel/model/tunnel_statistic.h"

namespace mirel {

// Where the loopback link hands what arrives from the other program. The
// desktop program's end uses the first group, the tunnel helper's end the
// second; a helper built without the cloud clients provides both.
//
// Thread-safety: every method may be called from any thread, concurrently.
class loopbackHost {
  public:
    virtual ~loopbackHost() = default;

    // ---- Desktop program ----
    // Fires an outer event the helper reported (see outerEventSink::triggerOuter).
    virtual std::string triggerOuter(const std::string& event, const fsmArgs& args) = 0;
    // Quality records for the tunnel-quality reporter, each tagged with the
    // notification queue's session when it arrives (see agentQueues).
    virtual Chan<sessionStatistic>& tunnelStatisticChannel() = 0;
    // Notification texts for the notification pump (see agentQueues).
    virtual notificationQueue& notificationChannel() = 0;
    // A server the helper found failing; see recordStore::addExcludedServer.
    virtual void addExcludedServer(const std::string& address, bool deduplicate) = 0;

    // ---- Tunnel helper ----
    // The tunnel parameters received from the desktop agent: copies every field
    // but ExcludeRouteEntries into the tunnel parameters and rebuilds the running
    // device's key table, both under the tunnel lock.
    virtual void takeTunnelInfo(const tunnelInfo& info) = 0;
};

}  // namespace mirel
