/*
 * Drives the agent's public operations through a FakeAgent whose fake controller answers each
 * connect as the test scripts it. The tests cover refusals while another call runs, a logout
 * overtaking a waiting login, time-outs, the accepted timeout range, async callbacks and their
 * slots, app logging, and the process-wide exported functions. Most tests first move the agent
 * into Init with toInit, then set the controller's onConnect before calling Login. Gate and
 * eventually let a test act while a call is still blocked and holding the running-API slot.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent_fakes.h"
#include "mirel/base/logger.h"
#include "mirel/base/unique_fd.h"
#include "mirel/ipc/loopback_socket.h"
#include "mirel/mirel_api.h"
#include "mirel/wiring/process_agent.h"
#include "test_helpers.h"
#include "tests/support/descriptors.h"
#include "tests/support/log_capture.h"

namespace mirel {
namespace {

using testing::codeOf;
using testing::controllerViews;
using testing::eventually;
using testing::FakeAgent;
using testing::Gate;

// An agent signed in or waiting in Init, with a controller that answers as told.
class ApiTest : public ::testing::Test {
  protected:
    // Tests get fastSettings unless a fixture such as ShortTimeout passes its own settings up
    // through this constructor.
    explicit ApiTest(agentSettings settings = FakeAgent::fastSettings()) : f(settings) {}

    mirelAgent& agent() { return *f.agent; }
    // Sets the store directory first, then the config file. The UnavailableComponents test shows
    // the first step leaves the agent in WaitForConfig and the second moves it to Init, which
    // Login needs.
    void toInit() {
        ASSERT_EQ(codeOf(agent().SetStoreDir(dir.path(), true, 0)), 200);
        ASSERT_EQ(codeOf(agent().SetConfigFilePath(dir.write("c.json", testing::kMinimalConfig),
                                                   "device-1")),
                  200);
    }
    // For 200, the success event is raised before the code is put on the code channel, so the
    // agent has already moved to its bound state when Login reads the code. Any other code is only
    // put on the channel.
    void answerLoginWith(std::int64_t result) {
        f.controller->onConnect = [result](controllerViews& a) {
            if (result == 200)
                a.outerEvents.triggerOuter("OuterEvent(LoginSuccess)", {});
            a.results.codeChannel().put(result);
        };
    }
    // Login blocks until `gate` opens, then succeeds.
    void holdLoginAt(Gate& gate) {
        // The gate is captured by reference, so it must outlive every connect attempt; each test
        // keeps it on its stack until the login thread is joined.
        f.controller->onConnect = [&gate](controllerViews& a) {
            gate.wait();
            a.outerEvents.triggerOuter("OuterEvent(LoginSuccess)", {});
            a.results.codeChannel().put(200);
        };
    }

    testing::TempDir dir;
    FakeAgent f;
};

// While the login is held at the gate, the slot reads "Login" and every other call is refused with
// 161. Once the gate opens, the login finishes with 200 and frees the slot.
TEST_F(ApiTest, SecondCallWhileLoginWaitsIsRefusedWith161) {
    toInit();
    Gate gate;
    holdLoginAt(gate);
    std::string first;
    std::thread login([&] { first = agent().Login("alice", "pw", "inst"); });
    // Waiting until Login holds the slot keeps the next calls from slipping in before it and being
    // admitted.
    ASSERT_TRUE(eventually([&] { return agent().channels().compareRunningApi("Login"); }));
    EXPECT_EQ(codeOf(agent().LoadVPN()), 161);
    EXPECT_EQ(codeOf(agent().SetTimeout(10)), 161);
    EXPECT_EQ(codeOf(agent().ModifyPassword("a", "b")), 161);
    gate.open();
    login.join();
    EXPECT_EQ(codeOf(first), 200);
    EXPECT_TRUE(agent().channels().compareRunningApi("Empty"));
}

TEST_F(ApiTest, LogoutOvertakesAWaitingLoginAndRefusesEverythingWith162) {
    toInit();
    // The login never completes by itself; the logout's failure event ends it.
    f.controller->onConnect = [](controllerViews&) {};
    std::string loginResult;
    std::thread login([&] { loginResult = agent().Login("alice", "pw", "inst"); });
    // One TryConnect means Login has sent its connect and now waits for a code that never comes.
    ASSERT_TRUE(eventually([&] { return f.controller->count("InnerEvent(TryConnect)") == 1; }));

    // The controller binds us while Login still waits; Logout's request then hangs.
    Gate logoutGate;
    f.controller->logoutGate = &logoutGate;
    // Raising the success event by hand binds the agent while Login is still waiting. The logout
    // gate then holds Logout's request inside the controller.
    agent().triggerOuter("OuterEvent(LoginSuccess)");
    std::string logoutResult;
    std::thread logout([&] { logoutResult = agent().Logout(); });
    ASSERT_TRUE(eventually([&] { return agent().channels().compareRunningApi("Logout"); }));
    // While Logout holds the slot, every caller is refused with 162, including a second Logout.
    EXPECT_EQ(codeOf(agent().Login("alice", "pw", "inst")), 162);
    EXPECT_EQ(codeOf(agent().LoadVPN()), 162);
    EXPECT_EQ(codeOf(agent().Logout()), 162);
    logoutGate.open();
    logout.join();
    login.join();
    EXPECT_EQ(codeOf(logoutResult), 200);
    EXPECT_EQ(codeOf(loginResult), 53);  // the overtaken login learns it was cancelled
    EXPECT_TRUE(agent().channels().compareRunningApi("Empty"));
    EXPECT_EQ(agent().outerState(), "OuterState(Init)");
    // Neither the login nor the logout produced a notification.
    EXPECT_EQ(agent().channels().notificationChannel().size(), 0u);
}

// The accepted range is 1 to 30 seconds inclusive. NaN, infinity, zero and negative values get
// 102, and a refused value leaves apiMaxDelay unchanged.
TEST_F(ApiTest, SetTimeoutAcceptsOneToThirtySeconds) {
    struct {
        double seconds;
        std::int64_t code;
    } cases[] = {
        {0.999, 102}, {1.0, 200},  {15.5, 200}, {30.0, 200},         {30.001, 102},
        {300.0, 102}, {-1.0, 102}, {0.0, 102},  {std::nan(""), 102}, {INFINITY, 102},
    };
    for (const auto& c : cases) {
        const double before = agent().apiMaxDelay();
        EXPECT_EQ(codeOf(agent().SetTimeout(c.seconds)), c.code) << c.seconds;
        if (c.code == 200)
            EXPECT_EQ(agent().apiMaxDelay(), c.seconds);
        else
            EXPECT_EQ(agent().apiMaxDelay(), before) << c.seconds;
    }
    // Since a refusal leaves the delay unchanged, this check shows a fresh agent's delay already
    // reads 300 seconds.
    FakeAgent fresh;
    EXPECT_EQ(codeOf(fresh.agent->SetTimeout(300)), 102);
    EXPECT_EQ(fresh.agent->apiMaxDelay(), 300.0);
}

TEST_F(ApiTest, SetRegionPreferenceIsStored) {
    EXPECT_EQ(codeOf(agent().SetRegionPreference("cn-east")), 200);
    EXPECT_EQ(agent().records().deviceInfo().regionPreference, "cn-east");
}

class ShortTimeout : public ApiTest {
  protected:
    static agentSettings shortDelay() {
        auto s = FakeAgent::fastSettings();
        // 0.2 seconds lies below SetTimeout's lower bound, so it can only be set through the
        // settings. It keeps each time-out test short.
        s.apiMaxDelaySeconds = 0.2;
        return s;
    }
    ShortTimeout() : ApiTest(shortDelay()) {}
};

TEST_F(ShortTimeout, LoginWithoutAnswerEndsWith54AfterTheDelay) {
    toInit();
    f.controller->onConnect = [](controllerViews&) {};  // the controller never answers
    const auto start = std::chrono::steady_clock::now();
    // Login returns 54 no sooner than the delay (190 ms leaves slack for the timer). The time-out
    // raises exactly one Failed event, frees the slot and returns the agent to Init.
    EXPECT_EQ(codeOf(agent().Login("alice", "pw", "inst")), 54);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(190));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_EQ(f.controller->count("InnerEvent(Failed)"), 1);
    EXPECT_TRUE(agent().channels().compareRunningApi("Empty"));
    EXPECT_EQ(agent().outerState(), "OuterState(Init)");
}

TEST_F(ShortTimeout, LoadWithoutAnswerEndsWith54) {
    toInit();
    answerLoginWith(200);
    ASSERT_EQ(codeOf(agent().Login("alice", "pw", "inst")), 200);
    // Login has succeeded, but the DNS config answer never arrives. LoadVPN then ends with 54, and
    // the agent falls back to Init.
    f.controller->onDnsConfig = [](controllerViews&) {};
    EXPECT_EQ(codeOf(agent().LoadVPN()), 54);
    EXPECT_EQ(agent().outerState(), "OuterState(Init)");
}

TEST_F(ShortTimeout, CallThatEndsInTimeFiresNoTimeout) {
    toInit();
    answerLoginWith(461);
    // 461 is returned before the delay runs out, so this first call's watcher must stay silent.
    EXPECT_EQ(codeOf(agent().Login("alice", "pw", "inst")), 461);
    // A second call that does time out: its watcher started after the first
    // call's, so once its time-out has been handled the first deadline has
    // passed too, and only one time-out is seen.
    f.controller->onConnect = [](controllerViews&) {};
    EXPECT_EQ(codeOf(agent().Login("alice", "pw", "inst")), 54);
    // A count of one Failed event shows that only the second call's time-out fired.
    EXPECT_EQ(f.controller->count("InnerEvent(Failed)"), 1);
}

// Records every result a callback object receives.
class Recorder final : public Callback {
  public:
    void HandleLoadVPNConfig(const std::string& r) override { add("load", r); }
    void HandleLogin(const std::string& r) override { add("login", r); }
    void HandleLogout(const std::string& r) override { add("logout", r); }
    void HandleModifyPassword(const std::string& r) override { add("password", r); }
    void HandleNotification(const std::string& r) override { add("notification", r); }
    void HandleStartVPN(const std::string& r) override { add("start", r); }
    void HandleStopVPN(const std::string& r) override { add("stop", r); }

    std::vector<std::pair<std::string, std::string>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    void add(const char* what, const std::string& r) {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(what, r);
    }
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> calls_;
};

// With no callback registered, every Async call returns false and starts nothing. The state stays
// Init, and the later Login is the only TryConnect the controller counts.
TEST_F(ApiTest, AsyncWithoutCallbackReturnsFalseAndDoesNothing) {
    toInit();
    answerLoginWith(200);
    EXPECT_FALSE(agent().AsyncLogin("alice", "pw", "inst"));
    EXPECT_FALSE(agent().AsyncLogout());
    EXPECT_FALSE(agent().AsyncLoadVPNConfig());
    EXPECT_FALSE(agent().AsyncStartVPN(3));
    EXPECT_FALSE(agent().AsyncStopVPN());
    EXPECT_FALSE(agent().AsyncModifyPassword("a", "b"));
    EXPECT_EQ(agent().outerState(), "OuterState(Init)");
    // A call made afterwards is the only one the controller sees.
    EXPECT_EQ(codeOf(agent().Login("alice", "pw", "inst")), 200);
    EXPECT_EQ(f.controller->count("InnerEvent(TryConnect)"), 1);
}

// RegisterCallback fills every slot with one object, the notification slot included. Registering
// nullptr empties them all again, so AsyncLogout then returns false.
TEST_F(ApiTest, OneCallbackObjectReceivesEveryResult) {
    toInit();
    answerLoginWith(200);
    auto recorder = std::make_shared<Recorder>();
    agent().RegisterCallback(recorder);
    ASSERT_TRUE(agent().AsyncLogin("alice", "pw", "inst"));
    ASSERT_TRUE(eventually([&] { return recorder->calls().size() == 1; }));
    EXPECT_EQ(recorder->calls()[0].first, "login");
    EXPECT_EQ(recorder->calls()[0].second, generateApiResponseByCode(200));
    // StopVPN is refused with 158 while the agent is bound, yet the refusal still reaches the stop
    // callback.
    ASSERT_TRUE(agent().AsyncStopVPN());  // refused in Bind, still delivered
    ASSERT_TRUE(eventually([&] { return recorder->calls().size() == 2; }));
    EXPECT_EQ(recorder->calls()[1].first, "stop");
    EXPECT_EQ(codeOf(recorder->calls()[1].second), 158);
    EXPECT_EQ(agent().notificationCallback().get(), recorder.get());

    agent().RegisterCallback(nullptr);
    EXPECT_FALSE(agent().AsyncLogout());
    EXPECT_EQ(agent().notificationCallback(), nullptr);
}

TEST_F(ApiTest, AsyncWhoseCallbackWasRemovedDropsTheResult) {
    toInit();
    testing::LogCapture log;  // after the store directory, which sets the log's own files
    Gate gate;
    holdLoginAt(gate);
    auto recorder = std::make_shared<Recorder>();
    agent().RegisterLoginCallback(recorder);
    ASSERT_TRUE(agent().AsyncLogin("alice", "pw", "inst"));
    ASSERT_TRUE(eventually([&] { return agent().channels().compareRunningApi("Login"); }));
    // The login slot is emptied while the call is still held at the gate. When the call ends, it
    // finds no callback and logs the dropped reply.
    agent().RegisterLoginCallback(nullptr);
    gate.open();
    ASSERT_TRUE(eventually([&] { return agent().channels().compareRunningApi("Empty"); }));
    // Resetting the agent waits for its task, so the empty recorder cannot be a delivery that has
    // not arrived yet.
    f.agent.reset();  // waits for the task
    EXPECT_TRUE(recorder->calls().empty());
    // The dropped reply is indented; its log line holds it on one line.
    const std::string text = log.text();
    const auto start = text.find("API: AsyncLogin ended but its callback was removed");
    ASSERT_NE(start, std::string::npos) << text;
    // Cuts the log text at the next newline, so the checks below see only the dropping line.
    const std::string line = text.substr(start, text.find('\n', start) - start);
    EXPECT_NE(line.find(R"(result dropped -- {"code": )"), std::string::npos) << line;
    EXPECT_EQ(line.find('?'), std::string::npos) << line;
}

// The result goes to whichever object holds the login slot when the call ends, not the one
// registered when it started.
TEST_F(ApiTest, AsyncDeliversToTheObjectRegisteredWhenTheCallEnds) {
    toInit();
    Gate gate;
    holdLoginAt(gate);
    auto first = std::make_shared<Recorder>();
    auto second = std::make_shared<Recorder>();
    agent().RegisterLoginCallback(first);
    ASSERT_TRUE(agent().AsyncLogin("alice", "pw", "inst"));
    ASSERT_TRUE(eventually([&] { return agent().channels().compareRunningApi("Login"); }));
    agent().RegisterLoginCallback(second);
    gate.open();
    ASSERT_TRUE(eventually([&] { return second->calls().size() == 1; }));
    EXPECT_TRUE(first->calls().empty());
}

// RegisterNotificationCallback fills only the notification slot, so AsyncLogin still has no
// callback and returns false. After the stop slot is filled, StopVPN runs on this uninitialised
// agent, is refused with 155, and that refusal is still delivered.
TEST_F(ApiTest, RegistrationFillsOnlyItsSlot) {
    auto recorder = std::make_shared<Recorder>();
    agent().RegisterNotificationCallback(recorder);
    EXPECT_EQ(agent().notificationCallback().get(), recorder.get());
    EXPECT_FALSE(agent().AsyncLogin("a", "b", "c"));
    agent().RegisterStopVPNCallback(recorder);
    EXPECT_TRUE(agent().AsyncStopVPN());
    ASSERT_TRUE(eventually([&] { return recorder->calls().size() == 1; }));
    EXPECT_EQ(codeOf(recorder->calls()[0].second), 155);
}

TEST_F(ApiTest, AppLogWritesOnlyValidLevelsToAppLog) {
    initLogger(LogDebug);
    const std::string path = dir.path() + "/app.log";
    initAppLogger(LogDebug, LogFile::open(path));
    ::testing::internal::CaptureStdout();
    // Level 2 goes to the app log with an INFO prefix. Levels 4 and 0 are turned away with a
    // message on standard output.
    agent().AppLog(2, "window shown");
    agent().AppLog(4, "never written");
    agent().AppLog(0, "never written");
    resetFileLoggers();
    // After resetFileLoggers, an error-level line cannot be written, and standard output reports
    // that the error logger is not initialised.
    agent().AppLog(1, "lost error");
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("INFO: "), std::string::npos);
    EXPECT_NE(text.str().find("window shown"), std::string::npos);
    EXPECT_EQ(text.str().find("never written"), std::string::npos);
    EXPECT_EQ(out.find("window shown"), std::string::npos);  // no standard-output copy
    EXPECT_NE(out.find("App try to an message but pass a wrong log level"), std::string::npos);
    EXPECT_NE(out.find("App try to log an error level message but error logger is not init"),
              std::string::npos);
}

TEST_F(ApiTest, GetActiveDevicePrintsAndReturnsTheServices) {
    const std::string listing =
        "(1) Wi-Fi\n(Hardware Port: Wi-Fi, Device: en0)\n\n"
        "(2) Ethernet\n(Hardware Port: Ethernet, Device: en1)\n";
    ::testing::internal::CaptureStdout();
    // GetActiveDevice returns activeServices' result and prints it with a newline. An empty result
    // prints nothing, so the captured output is exactly one line.
    EXPECT_EQ(agent().GetActiveDevice("interfaces: en0", listing), "Wi-Fi");
    EXPECT_EQ(agent().GetActiveDevice("interfaces:", listing), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Wi-Fi\n");
}

// The exported free functions act on processAgent(), which returns the same object on every call.
// This test and the next share that object, so each expects it still in UnInit. A refused
// SetTimeout(300) shows that agent's delay at 300, and a missing config or store directory leaves
// the state unchanged.
TEST(ProcessAgent, ExportedOperationsReachTheProcessWideAgent) {
    EXPECT_STREQ(SDKVersion, "2.2.1");
    EXPECT_EQ(&processAgent(), &processAgent());
    EXPECT_EQ(processAgent().outerState(), "OuterState(UnInit)");
    EXPECT_EQ(codeOf(SetTimeout(300)), 102);
    EXPECT_EQ(processAgent().apiMaxDelay(), 300.0);
    EXPECT_EQ(codeOf(SetConfigFilePath("/nonexistent", "device-1")), 155);
    EXPECT_EQ(codeOf(SetStoreDir("/nonexistent-mirel-dir", true, 0)), 100);
    EXPECT_EQ(processAgent().outerState(), "OuterState(UnInit)");
    EXPECT_FALSE(AsyncLogin("a", "b", "c"));
}

// The helper's operations reach the desktop program's exported API too; there
// they are refused at once, and the descriptor handed to StartVPN is closed.
TEST(ProcessAgent, TheHelpersOperationsAreRefusedAndLeakNothing) {
    testing::TempDir dir;
    std::string error;
    // Listening on port 0 lets the system choose a free port. That port is then handed to
    // SetStoreDir.
    const UniqueFd desktopPort = listenLoopback(0, error);
    ASSERT_TRUE(desktopPort) << error;
    int tun[2];
    ASSERT_EQ(::pipe2(tun, O_CLOEXEC), 0);
    const UniqueFd writeEnd(tun[1]);
    // Records the read end before handing it to StartVPN, so stillOpen can later tell whether that
    // descriptor was closed.
    const auto handedOver = testing::openedDescriptor(tun[0]);

    // StartVPN is refused with 55 and must still close the descriptor it was given.
    EXPECT_EQ(codeOf(StartVPN(tun[0])), 55);
    EXPECT_FALSE(testing::stillOpen(handedOver)) << "the descriptor handed over is still open";
    EXPECT_EQ(codeOf(StopVPN()), 55);
    // SetStoreDir with false and the listening port is refused with 100.
    EXPECT_EQ(codeOf(SetStoreDir(dir.path(), false, localPortOf(desktopPort.get()))), 100);
    // Nothing of the helper's store ran: no log opened, no state moved, no slot held.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/agent.log"));
    EXPECT_EQ(processAgent().outerState(), "OuterState(UnInit)");
    EXPECT_TRUE(processAgent().channels().compareRunningApi("Empty"));
}

// A plain mirelAgent has no link. SetStoreDir answers 100, yet the state still advances to
// WaitForConfig, and the config then moves it to Init. After that, each operation reports its own
// failure: Login 50, non-empty error text from both clients, and LoadVPN 157.
TEST(UnavailableComponents, ReportFailureInsteadOfSuccess) {
    testing::TempDir dir;
    mirelAgent agent;
    // Without a link no port is open: the store directory says so.
    EXPECT_EQ(codeOf(agent.SetStoreDir(dir.path(), true, 0)), 100);
    EXPECT_EQ(agent.outerState(), "OuterState(WaitForConfig)");
    ASSERT_EQ(
        codeOf(agent.SetConfigFilePath(dir.write("c.json", testing::kMinimalConfig), "device-1")),
        200);
    EXPECT_EQ(codeOf(agent.Login("a", "b", "c")), 50);
    EXPECT_EQ(agent.outerState(), "OuterState(Init)");
    EXPECT_FALSE(agent.kestoClient().hasClient());
    EXPECT_FALSE(agent.kestoClient().start().empty());
    EXPECT_FALSE(agent.lumoClient().init({}).empty());
    EXPECT_FALSE(agent.lumoClient().hasClient());
    EXPECT_FALSE(agent.kestoClient().uploadFile(dir.path() + "/agent.log", "sdk").empty());
    EXPECT_EQ(codeOf(agent.LoadVPN()), 157);
}

}  // namespace
}  // namespace mirel
