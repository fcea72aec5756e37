// Exported operations that overlap: a Logout or a second Login called while a
// Login waits, against the controller simulator over TLS. Every waiting call
// returns, with its own answer, whatever else is called meanwhile.
#include <gtest/gtest.h>

#include <future>

#include "mirel/model/api_response.h"
#include "tests/agent/agent_fakes.h"
#include "tests/controller/sign_in_fixture.h"

namespace mirel::test {
namespace {

using sim::ControllerConversation;
using testing::Gate;

// Bounds only a hang: a call that never returns fails the test instead of
// blocking the suite.
constexpr auto kHang = 30s;

class OverlappingCalls : public SignInFixture {
  protected:
    // The controller holds its answer to `action` until `gate` opens.
    void holdAnswerTo(const std::string& action, Gate& gate) {
        auto answer = conversation_.responder();
        sim_->setResponder([answer, action, &gate](const sim::SimMessage& m) {
            if (ControllerConversation::actionOf(m) == action)
                gate.wait();
            return answer(m);
        });
    }
    bool received(const std::string& action) {
        return sim_
            ->waitForMessage(
                [&](const sim::SimMessage& m) {
                    return ControllerConversation::actionOf(m) == action;
                },
                10s)
            .has_value();
    }
    std::future<std::int64_t> loginLater() {
        return std::async(std::launch::async, [this] { return login(); });
    }
};

// The controller drops the connection while a log upload is slow: the failure
// path waits for the upload, and a Logout called meanwhile returns before it.
TEST_F(OverlappingCalls, LogoutDoesNotWaitBehindTheStopOfABrokenConnection) {
    std::promise<void> release;
    struct releaseAtEnd {
        std::promise<void>& p;
        ~releaseAtEnd() { p.set_value(); }
    } guard{release};
    kesto_->uploadRelease = release.get_future().share();
    kesto_->withClient = true;
    timings_.logUploadPeriod = 50ms;
    makeAgent();
    const std::string log = dir_.write("agent.log", "a line to upload\n");
    agent_->updateLogInfo([&](logInfoGroup& info) { info.sdkLogFilePath = log; });
    ASSERT_EQ(login(), 200);
    ASSERT_TRUE(testing::eventually([&] { return kesto_->uploadsStarted > 0; }));
    ASSERT_TRUE(sim_->closeAbruptly(false));
    // The failure action has started (the state moves first) and now waits.
    ASSERT_TRUE(testing::eventually([&] { return innerState() == "InnerState(UnInit)"; }));
    auto logout = std::async(std::launch::async, [this] { return code(agent_->Logout()); });
    ASSERT_EQ(logout.wait_for(10s), std::future_status::ready)
        << "Logout waited for the upload of a broken connection";
    EXPECT_EQ(logout.get(), 200);
}

// A failure whose notification finds the queue full (nobody takes them) holds
// up neither later events nor the next sign-in.
TEST_F(OverlappingCalls, FullNotificationQueueHoldsUpNoSignIn) {
    agentSettings settings;
    settings.apiMaxDelaySeconds = 5.0;
    makeAgent(-1, settings);
    ASSERT_EQ(login(), 200);
    while (agent_->notificationChannel().try_push(generateApiResponseByCode(0))) {
    }
    ASSERT_TRUE(sim_->closeAbruptly(false));
    ASSERT_TRUE(testing::eventually([&] { return agent_->outerState() == "OuterState(Init)"; }));
    auto again = loginLater();
    ASSERT_EQ(again.wait_for(kHang), std::future_status::ready)
        << "the sign-in waited behind a notification";
    EXPECT_EQ(again.get(), 200);
}

}  // namespace
}  // namespace mirel::test
