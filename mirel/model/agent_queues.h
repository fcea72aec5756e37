#pragma once

#include <cstdint>
#include <string>

#include "mirel/base/chan.h"
#include "mirel/model/notification_queue.h"
#include "mirel/model/tunnel_statistic.h"

namespace mirel {

// One quality record from the tunnel helper and the sign-in session it arrived
// in (notificationQueue::session() when the loopback reader took it). Its
// notifications belong to that session and go nowhere once it has ended; its
// figures count in the reporter's sums whatever the session.
struct sessionStatistic {
    std::uint64_t session = 0;
    tunnelStatistic record;
};

// The desktop agent's two bounded queues that its parts fill: notification
// texts for the notification pump, and the tunnel helper's quality records for
// the tunnel-quality reporter. A push waits while the queue is full; a closed
// queue refuses pushes.
//
// Thread-safety: the queues may be used from any thread, concurrently.
class agentQueues {
  public:
    virtual ~agentQueues() = default;
    // Notification texts (apiResponse JSON) of the sign-in session; holds 10.
    virtual notificationQueue& notificationChannel() = 0;
    // Quality records from the loopback reader, tagged with their session; holds 10.
    virtual Chan<sessionStatistic>& tunnelStatisticChannel() = 0;
};

}  // namespace mirel
