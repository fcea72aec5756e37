#pragma once

namespace mirel {

// The desktop program's tunnel-quality reporter (`continuousReportTunnelQuality`):
// one background task from the store directory to the end of the process. It
// takes each record from agentQueues::tunnelStatisticChannel and turns it into
// notification 0 (agentQueues::notificationChannel), every fifth into one
// log-service record (lumoHolder::lumoLog, topic "tunnelQuality"), and eight
// consecutive records with 100 % in-band loss into notification 4 and an
// excluded access server (recordStore::addExcludedServer, without duplicates).
// Every record counts in the sums, which carry across tunnels and sign-ins;
// its notifications go out only while the session it arrived in lasts.
// The implementation reaches the agent through the interfaces given to its
// factory. The destructor ends the task and joins it.
//
// Thread-safety: start may be called from any thread.
class tunnelQualityReporter {
  public:
    virtual ~tunnelQualityReporter() = default;
    // Starts the reporter's task; later calls do nothing. Called by the desktop
    // program's store directory.
    virtual void start() = 0;
};

}  // namespace mirel
