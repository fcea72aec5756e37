#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "mirel/agent/call_guard.h"
#include "mirel/base/chan.h"
#include "mirel/model/agent_queues.h"
#include "mirel/model/call_results.h"
#include "mirel/model/result_channel.h"
#include "mirel/model/tunnel_statistic.h"

namespace mirel {

// The roads between the agent's exported operations and its parts: the call
// guard, the result codes of the waiting operation, the logout reply, and the
// notification and tunnel-statistic queues. The agent owns them; the wiring
// hands them to the controller link and the quality reporter.
//
// Thread-safety: every method may be called from any thread, concurrently.
class agentChannels final : public callResults, public agentQueues {
  public:
    using logoutWait = std::shared_ptr<Chan<bool>>;

    // The single running-call slot of the exported operations.
    apiCallGuard& callGuard() { return guard_; }
    std::string runningApi() const override { return guard_.runningApi(); }
    bool compareRunningApi(std::string_view name) const override {
        return guard_.compareRunningApi(name);
    }

    resultChannel& codeChannel() override { return codes_; }
    // Holds 10; a push waits while the queue is full.
    notificationQueue& notificationChannel() override { return notifications_; }
    // Holds 10; a push waits while the queue is full.
    Chan<sessionStatistic>& tunnelStatisticChannel() override { return statistics_; }

    // The logout action, before it sends the request: a wait that the reply's
    // signalLogoutReply ends. Only the newest wait is signalled.
    logoutWait expectLogoutReply();
    // The logout action is done with `wait`: a later reply no longer reaches it.
    void endLogoutWait(const logoutWait& wait);
    // Ends the pending logout wait, if any; a reply with none waiting is dropped.
    void signalLogoutReply() override;

  private:
    apiCallGuard guard_;
    resultChannel codes_;
    notificationQueue notifications_{10};
    Chan<sessionStatistic> statistics_{10};

    std::mutex logoutMutex_;
    logoutWait logoutReply_;
};

}  // namespace mirel
