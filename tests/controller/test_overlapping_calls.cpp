// Exported operations that overlap: a Logout or a second Login called while a
// Login waits, against the controller simulator over TLS. Every waiting call
// returns, with its own answer, whatever else is called meanwhile.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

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

// Answers the controller holds until open() or the end of the scope, so a
// failed assertion never leaves the simulator waiting at its stop.
class heldAnswers {
  public:
    explicit heldAnswers(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    ~heldAnswers() { gate_->open(); }
    void open() const { gate_->open(); }

  private:
    std::shared_ptr<Gate> gate_;
};

// With `hold`, the sign-ins that reach the object-storage start stand there
// until release() or the end of the scope.
class heldCompletions {
  public:
    heldCompletions(ScriptedKesto& kesto, bool hold) : kesto_(kesto) {
        if (hold)
            kesto_.holdStarts();
    }
    ~heldCompletions() { kesto_.releaseStarts(); }
    void release() const { kesto_.releaseStarts(); }

  private:
    ScriptedKesto& kesto_;
};

class OverlappingCalls : public SignInFixture {
  protected:
    // The controller holds its answers to `action` from now on.
    heldAnswers holdAnswerTo(const std::string& action) {
        auto gate = std::make_shared<Gate>();
        auto answer = conversation_.responder();
        sim_->setResponder([answer, action, gate](const sim::SimMessage& m) {
            if (ControllerConversation::actionOf(m) == action)
                gate->wait();
            return answer(m);
        });
        return heldAnswers(gate);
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

// A Logout refused in Init ends the sign-in it overtook: the waiting Login
// answers 53 at once, and a second Login admitted afterwards signs in on a
// connection of its own.
TEST_F(OverlappingCalls, LogoutEndsAWaitingLoginAndASecondLoginSignsIn) {
    makeAgent();
    const auto credentials = holdAnswerTo("GetStsInfoRequest");
    auto first = loginLater();
    ASSERT_TRUE(received("GetStsInfoRequest"));
    EXPECT_EQ(code(agent_->Logout()), 157);
    ASSERT_EQ(first.wait_for(kHang), std::future_status::ready) << "the first Login never returned";
    EXPECT_EQ(first.get(), 53);
    auto second = loginLater();
    ASSERT_TRUE(testing::eventually([&] { return agent_->channels().compareRunningApi("Login"); }));
    credentials.open();
    ASSERT_EQ(second.wait_for(kHang), std::future_status::ready)
        << "the second Login never returned";
    EXPECT_EQ(second.get(), 200);
    EXPECT_EQ(agent_->outerState(), "OuterState(Bind)");
    EXPECT_EQ(sim_->establishedConnections(), 2);
    EXPECT_FALSE(nextNotification(200ms));
}

// A Logout at any moment of a Login (before the Login's queue opens, before its
// connection is begun, while it is made, while its last answer is awaited, as
// the sign-in completes) ends signed out: the Login answers 53, never 200; the
// Logout finds nobody signed in (157) unless the sign-in completed before it
// looked (200); and nothing is left of the cancelled attempt for the next
// Login. The controller's last answer, or the sign-in's last step, is held
// until the Logout has begun, so every Logout comes while its Login is under way.
TEST_F(OverlappingCalls, LogoutDuringALoginAlwaysEndsSignedOut) {
    makeAgent();
    enum class moment { atOnce, asItWaits, whileConnecting, atTheLastAnswer, asItCompletes };
    const char* kMoments[] = {"at once", "as it waits", "while connecting", "at the last answer",
                              "as the sign-in completes"};
    constexpr int kTries = 60;
    for (int i = 0; i < kTries; ++i) {
        const auto when = static_cast<moment>(i % 5);
        SCOPED_TRACE("try " + std::to_string(i) + ", " + kMoments[i % 5]);
        const auto lastAnswer = holdAnswerTo("GetStsInfoRequest");
        const heldCompletions completion(*kesto_, when == moment::asItCompletes);
        sim_->clearMessages();
        auto signIn = loginLater();
        // The Logout comes once the Login holds its slot (or it would come before).
        ASSERT_TRUE(testing::eventually(
            [&] { return agent_->channels().compareRunningApi("Login"); }, 10s, 0ms));
        switch (when) {
            case moment::atOnce:  // the Login may not have begun to wait yet
                break;
            case moment::asItWaits:
                ASSERT_TRUE(testing::eventually(
                    [&] { return agent_->channels().codeChannel().waiting("Login"); }, 10s, 0ms));
                break;
            case moment::whileConnecting:  // 0.5 to 6 ms later
                std::this_thread::sleep_for(std::chrono::microseconds(500 * (1 + i / 5 % 12)));
                break;
            case moment::atTheLastAnswer:
                ASSERT_TRUE(received("GetStsInfoRequest"));
                break;
            case moment::asItCompletes:  // the sign-in stands just before it completes
                lastAnswer.open();
                ASSERT_TRUE(testing::eventually([&] { return kesto_->startsHeld > 0; }, 10s, 0ms));
                break;
        }
        auto logout = std::async(std::launch::async, [this] { return code(agent_->Logout()); });
        if (when == moment::asItCompletes) {
            // The sign-in goes on once the Logout holds the slot (or has ended),
            // 0 to 275 us later: its completion races the Logout's steps.
            ASSERT_TRUE(testing::eventually(
                [&] {
                    return agent_->channels().compareRunningApi("Logout") ||
                           logout.wait_for(0s) == std::future_status::ready;
                },
                10s, 0ms));
            std::this_thread::sleep_for(std::chrono::microseconds(25 * (i / 5 % 12)));
            completion.release();
        }
        ASSERT_EQ(logout.wait_for(kHang), std::future_status::ready) << "Logout never returned";
        lastAnswer.open();
        ASSERT_EQ(signIn.wait_for(kHang), std::future_status::ready) << "Login never returned";
        const std::int64_t loggedOut = logout.get(), login = signIn.get();
        EXPECT_EQ(login, 53) << "Logout " << loggedOut;
        if (when == moment::asItCompletes)
            EXPECT_TRUE(loggedOut == 200 || loggedOut == 157) << loggedOut;
        else
            EXPECT_EQ(loggedOut, 157) << "nobody was signed in";
        EXPECT_EQ(agent_->outerState(), "OuterState(Init)") << "Login " << login;
        EXPECT_EQ(agent_->channels().runningApi(), "Empty");
        ASSERT_TRUE(testing::eventually([&] { return innerState() == "InnerState(UnInit)"; }))
            << innerState();
    }
    EXPECT_FALSE(nextNotification(200ms));
    sim_->setResponder(conversation_.responder());
    EXPECT_EQ(login(), 200);
    EXPECT_EQ(agent_->outerState(), "OuterState(Bind)");
}

// Against a silent controller the Login still ends with its time-out, in Init
// (the time-out event is taken) and in Broken (the time-out event is refused).
class WaitingLoginTimeout : public OverlappingCalls, public ::testing::WithParamInterface<bool> {
  protected:
    // The agent signed in with the tunnel up and the connection then lost
    // (outer state Broken), or just configured (Init).
    void makeAgentIn(bool broken, agentSettings settings) {
        makeAgent(-1, settings);
        if (!broken)
            return;
        ASSERT_EQ(login(), 200);
        ASSERT_EQ(code(agent_->LoadVPN()), 200);
        agent_->triggerOuter("OuterEvent(StartVPNSuccess)");  // the helper's report
        ASSERT_TRUE(sim_->closeAbruptly(false));
        ASSERT_EQ(nextNotification(), 1);
        ASSERT_EQ(agent_->outerState(), "OuterState(Broken)");
    }
};

TEST_P(WaitingLoginTimeout, EndsWithItsTimeout) {
    agentSettings settings;
    settings.apiMaxDelaySeconds = 1.0;
    settings.timeoutGrace = 200ms;
    makeAgentIn(GetParam(), settings);
    sim_->setSilent(true);
    auto waiting = loginLater();
    ASSERT_TRUE(testing::eventually([&] { return innerState() == "InnerState(Init)"; }));
    ASSERT_EQ(waiting.wait_for(kHang), std::future_status::ready) << "Login never returned";
    EXPECT_EQ(waiting.get(), 54);
}

// A Logout while the Login waits on the silent controller (the user cancels a
// sign-in again) ends it long before its time-out; once the controller answers
// again, the very next Login signs in instead of joining the dead attempt.
TEST_P(WaitingLoginTimeout, LogoutEndsItAndTheNextLoginSignsIn) {
    const bool fromBroken = GetParam();
    agentSettings settings;
    settings.apiMaxDelaySeconds = 20.0;
    makeAgentIn(fromBroken, settings);
    sim_->setSilent(true);
    auto waiting = loginLater();
    ASSERT_TRUE(testing::eventually([&] { return innerState() == "InnerState(Init)"; }));
    EXPECT_EQ(code(agent_->Logout()), fromBroken ? 170 : 157);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready)
        << "the Login waited on after the Logout";
    EXPECT_EQ(waiting.get(), 53);
    EXPECT_EQ(innerState(), "InnerState(UnInit)");
    EXPECT_EQ(agent_->channels().runningApi(), "Empty");

    sim_->setSilent(false);
    auto again = loginLater();
    ASSERT_EQ(again.wait_for(10s), std::future_status::ready)
        << "the next Login waited for the cancelled attempt's time-out";
    EXPECT_EQ(again.get(), 200);
    EXPECT_EQ(agent_->outerState(), fromBroken ? "OuterState(Tunnel)" : "OuterState(Bind)");
}

INSTANTIATE_TEST_SUITE_P(FromInitAndBroken, WaitingLoginTimeout, ::testing::Bool());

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
    agent_->records().updateLogInfo([&](logInfoGroup& info) { info.sdkLogFilePath = log; });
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
    while (agent_->channels().notificationChannel().try_push(generateApiResponseByCode(0))) {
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
