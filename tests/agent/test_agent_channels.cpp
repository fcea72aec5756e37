#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "mirel/agent/agent_channels.h"
#include "mirel/model/call_results.h"

namespace mirel {
namespace {

using namespace std::chrono_literals;

TEST(AgentChannels, ALogoutReplyEndsOnlyTheNewestWait) {
    agentChannels channels;
    callResults& results = channels;  // what the controller link holds

    // A reply with nobody waiting is dropped, not kept for the next logout.
    results.signalLogoutReply();
    const auto first = channels.expectLogoutReply();
    EXPECT_FALSE(first->try_pop());

    // A second logout's wait replaces the first: the reply belongs to it.
    const auto second = channels.expectLogoutReply();
    results.signalLogoutReply();
    results.signalLogoutReply();  // a repeated reply never blocks
    EXPECT_EQ(second->pop_for(1s), true);
    EXPECT_FALSE(first->try_pop());

    // Once the logout is done with its wait, a late reply reaches nobody.
    channels.endLogoutWait(second);
    results.signalLogoutReply();
    EXPECT_FALSE(second->try_pop());
}

TEST(AgentChannels, EndingAnOldWaitKeepsTheNewOne) {
    agentChannels channels;
    const auto old = channels.expectLogoutReply();
    const auto current = channels.expectLogoutReply();
    channels.endLogoutWait(old);
    channels.signalLogoutReply();
    EXPECT_EQ(current->pop_for(1s), true);
}

TEST(AgentChannels, TheGuardSeenByThePartsIsTheOperationsGuard) {
    agentChannels channels;
    const callResults& results = channels;
    EXPECT_TRUE(results.compareRunningApi("Empty"));
    const auto claimed = channels.callGuard().setRunningApi("LoadVPN");
    ASSERT_TRUE(claimed.admitted());
    EXPECT_TRUE(results.compareRunningApi("LoadVPN"));
    EXPECT_EQ(results.runningApi(), "LoadVPN");
    channels.callGuard().cleanRunningApi(claimed);
    EXPECT_EQ(results.runningApi(), "Empty");
}

TEST(AgentChannels, QueuesHoldTenAndRefuseOnceClosed) {
    agentChannels channels;
    auto& notifications = channels.notificationChannel();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(notifications.try_push(std::to_string(i)));
    EXPECT_FALSE(notifications.try_push("eleventh"));
    EXPECT_EQ(channels.tunnelStatisticChannel().capacity(), 10u);
    channels.tunnelStatisticChannel().close();
    EXPECT_FALSE(channels.tunnelStatisticChannel().try_push(sessionStatistic{}));
}

}  // namespace
}  // namespace mirel
