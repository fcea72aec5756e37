// The agent as the process builds it (processComponents): store directory,
// notification pump, loopback link and cloud clients, driven through the
// exported operations of fresh agents. An agent and a tunnelHelper in one
// process play the desktop program and the tunnel helper; only the controller
// connection is a scripted stand-in, and the helper's data plane one that
// records its key tables.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mirel/base/logger.h"
#include "mirel/controller/agent_controller_link.h"
#include "mirel/ipc/loopback_socket.h"
#include "mirel/ipc/main_app_link.h"
#include "mirel/model/api_response.h"
#include "mirel/wiring/process_wiring.h"
#include "mirel/wiring/tunnel_helper.h"
#include "tests/agent/test_helpers.h"
#include "tests/ipc/ipc_test_support.h"
#include "tests/support/descriptors.h"

namespace mirel {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::TempDir;

std::int64_t codeOf(const std::string& json) {
    const auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("code"))
        return -1;
    return parsed["code"].get<std::int64_t>();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned modeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// The tunnel parameters the scripted controller "receives".
tunnelInfo loadedTunnel() {
    tunnelInfo info;
    info.ServerIp = "198.51.100.7";
    info.ServerPort = "4500";
    info.RouteEntries = std::vector<std::string>{"10.0.0.0/8"};
    info.TunnelIp = "172.16.0.2/32";
    info.TunnelPort = "0";
    info.ZantivpnKey = "0123456789abcdef";
    info.TunnelKeys[3] = "key-three";
    info.ZantivpnId = 0x123456;
    info.TunnelKeyIndex = 3;
    return info;
}

// Plays the inner machine's success paths: a sign-in that succeeds and a load
// whose EnableLoadVPN sends the parameters over the link first.
class scriptedController final : public controllerLink {
  public:
    // The views the real controller link gets, and how it publishes a load.
    scriptedController(controllerLinkAgent agent, std::function<void()> publishTunnelInfo)
        : agent_(agent), publishTunnelInfo_(std::move(publishTunnelInfo)) {}
    std::string triggerInner(const std::string& event, const fsmArgs&) override {
        if (event == "InnerEvent(TryConnect)") {
            agent_.outerEvents.triggerOuter("OuterEvent(LoginSuccess)", {});
            if (agent_.results.compareRunningApi("Login"))
                agent_.results.codeChannel().put(code::Success);
        } else if (event == "InnerEvent(TryDnsConfig)") {
            agent_.records.updateTunInfo([](tunnelInfo& t) { t = loadedTunnel(); });
            publishTunnelInfo_();
            agent_.outerEvents.triggerOuter("OuterEvent(LoadVPNSuccess)", {});
            if (agent_.results.compareRunningApi("LoadVPN"))
                agent_.results.codeChannel().put(code::Success);
        }
        return generateApiResponseByCode(code::Success);
    }
    std::string innerState() const override { return "InnerState(UnInit)"; }
    std::string sendLogout() override { return {}; }
    std::string sendModifyPassword(const std::string&, const std::string&,
                                   const std::string&) override {
        return "not scripted";
    }
    std::string sendCheckForUpdate(const std::string&) override { return "not scripted"; }
    void closeConnection() override {}

  private:
    controllerLinkAgent agent_;
    std::function<void()> publishTunnelInfo_;
};

// A data plane that only records the key-table rebuilds it is asked for.
class keyRecordingDataPlane final : public tunnelDataPlane {
  public:
    std::int64_t turnOn(int) override { return code::UnknownBug; }
    void turnOff() override {}
    bool running() const override { return false; }
    void updateTunnelKey(const tunnelInfo& info) override {
        std::lock_guard lock(mutex_);
        keyIndexes_.push_back(info.TunnelKeyIndex);
    }
    std::vector<int> keyIndexes() const {
        std::lock_guard lock(mutex_);
        return keyIndexes_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<int> keyIndexes_;
};

class recordingNotifications final : public NotificationCallback {
  public:
    void HandleNotification(const std::string& response) override {
        std::lock_guard lock(mutex_);
        texts_.push_back(response);
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

processWiringSettings fastWiring() {
    processWiringSettings s;
    s.loopback = testing::fastSettings();
    s.agent.logoutReplyWait = 50ms;
    s.agent.requestReplyWait = 200ms;
    return s;
}

// One agent built as the process builds its own: no data plane.
struct wiredAgent {
    explicit wiredAgent(processWiringSettings settings = fastWiring(), bool scripted = false) {
        agentComponents parts = processComponents(settings);
        if (scripted) {
            parts.controller = [](mirelAgent& a) {
                return std::make_unique<scriptedController>(controllerLinkAgentOf(a),
                                                            [&a] { a.updateTunnelInfo(); });
            };
        }
        agent = std::make_unique<mirelAgent>(std::move(parts), settings.agent);
    }
    mirelAgent& operator*() { return *agent; }
    mirelAgent* operator->() { return agent.get(); }

    std::unique_ptr<mirelAgent> agent;
};

// A tunnel helper as the helper program builds its core, with a data plane that
// records its key tables; `plane` is what the data plane reaches of the helper.
tunnelHelperSettings quietHelper() {
    tunnelHelperSettings settings;
    settings.loopback = testing::fastSettings();
    settings.loopback.watchdogTimeout = 60s;  // the test's own helper never ends the process
    settings.onWatchdog = [](int) {};
    return settings;
}

struct wiredHelper {
    explicit wiredHelper(tunnelHelperSettings settings = quietHelper()) {
        helper = std::make_unique<tunnelHelper>(settings, [this](dataPlaneHost& host) {
            plane = &host;
            auto made = std::make_unique<keyRecordingDataPlane>();
            dataPlane = made.get();
            return made;
        });
    }
    tunnelHelper* operator->() { return helper.get(); }

    dataPlaneHost* plane = nullptr;
    keyRecordingDataPlane* dataPlane = nullptr;
    std::unique_ptr<tunnelHelper> helper;
};

class Wiring : public ::testing::Test {
  protected:
    void TearDown() override { resetFileLoggers(); }
    TempDir dir;
};

// ---------------------------------------------------------------- store directory

TEST_F(Wiring, DesktopStoreDirectoryOpensOwnerOnlyLogsOnceAndStartsTheServices) {
    wiredAgent desktop;
    ASSERT_EQ(codeOf(desktop->SetStoreDir(dir.path(), true, 0)), 200);
    const std::string agentLog = dir.path() + "/agent.log";
    const std::string appLog = dir.path() + "/app.log";
    EXPECT_EQ(modeOf(agentLog), 0600u);
    EXPECT_EQ(modeOf(appLog), 0600u);
    EXPECT_EQ(desktop->records().logInfo().sdkLogFilePath, agentLog);
    EXPECT_EQ(desktop->records().logInfo().appLogFilePath, appLog);
    EXPECT_NE(readFile(agentLog).find("************* App start **************"), std::string::npos);
    EXPECT_EQ(desktop->outerState(), "OuterState(WaitForConfig)");

    // The pump runs: a queued notification reaches the callback registered later.
    auto received = std::make_shared<recordingNotifications>();
    desktop->RegisterNotificationCallback(received);
    ASSERT_TRUE(desktop->channels().notificationChannel().push(generateApiResponseByCode(1)));
    EXPECT_TRUE(eventually([&] { return received->texts().size() == 1; }));

    EXPECT_EQ(codeOf(desktop->SetStoreDir(dir.path(), true, 0)), 151);
}

TEST_F(Wiring, ExistingLogIsAppendedTo) {
    const std::string agentLog = dir.path() + "/agent.log";
    std::ofstream(agentLog) << "line of an earlier run\n";
    wiredAgent desktop;
    ASSERT_EQ(codeOf(desktop->SetStoreDir(dir.path(), true, 0)), 200);
    const std::string text = readFile(agentLog);
    EXPECT_EQ(text.rfind("line of an earlier run\n", 0), 0u);
    EXPECT_NE(text.find("************* App start **************"), std::string::npos);
}

TEST_F(Wiring, MissingDirectoryAnswers100CreatesNothingAndMayBeRetried) {
    wiredAgent desktop;
    const std::string missing = dir.path() + "/not-there";
    EXPECT_EQ(codeOf(desktop->SetStoreDir(missing, true, 0)), 100);
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(desktop->outerState(), "OuterState(UnInit)");
    EXPECT_EQ(codeOf(desktop->SetStoreDir(dir.path(), true, 0)), 200);
}

TEST_F(Wiring, NoLoopbackPortAnswers100ButTheRestIsSetUp) {
    // Hold the only port of the list.
    std::string error;
    UniqueFd holder = listenLoopback(0, error);
    ASSERT_TRUE(holder) << error;
    processWiringSettings settings = fastWiring();
    settings.loopback.ports = {localPortOf(holder.get())};
    settings.loopback.kernelPortFallback = false;
    wiredAgent desktop(settings);

    EXPECT_EQ(codeOf(desktop->SetStoreDir(dir.path(), true, 0)), 100);
    EXPECT_EQ(modeOf(dir.path() + "/agent.log"), 0600u);
    EXPECT_EQ(modeOf(dir.path() + "/app.log"), 0600u);
    EXPECT_EQ(desktop->outerState(), "OuterState(WaitForConfig)");
    auto received = std::make_shared<recordingNotifications>();
    desktop->RegisterNotificationCallback(received);
    ASSERT_TRUE(desktop->channels().notificationChannel().push(generateApiResponseByCode(1)));
    EXPECT_TRUE(eventually([&] { return received->texts().size() == 1; }));
    // The set-up is not repeated.
    EXPECT_EQ(codeOf(desktop->SetStoreDir(dir.path(), true, 0)), 151);
}

TEST_F(Wiring, AppLogWritesAppLog) {
    wiredAgent desktop;
    ASSERT_EQ(codeOf(desktop->SetStoreDir(dir.path(), true, 0)), 200);
    desktop->AppLog(2, "window shown");
    desktop->AppLog(1, "button broke");
    desktop->AppLog(3, "details");
    const std::string text = readFile(dir.path() + "/app.log");
    EXPECT_NE(text.find("window shown"), std::string::npos);
    EXPECT_NE(text.find("button broke"), std::string::npos);
    EXPECT_NE(text.find("details"), std::string::npos);
    // The user interface's lines stay out of the core's log.
    EXPECT_EQ(readFile(dir.path() + "/agent.log").find("window shown"), std::string::npos);
}

TEST_F(Wiring, HelperStoreDirectoryWithoutItsDirectoryStillAnswers200) {
    wiredHelper helper;
    EXPECT_EQ(codeOf(helper->SetStoreDir(dir.path() + "/not-there", 1)), 200);
    EXPECT_EQ(helper->outerState(), "OuterState(VPNConfig)");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/not-there"));
}

// ---------------------------------------------------------------- both programs

// The desktop agent signed in and loaded, with its reply's port and token.
class BothPrograms : public Wiring {
  protected:
    void SetUp() override {
        ASSERT_EQ(codeOf(desktop->SetStoreDir(desktopDir.path(), true, 0)), 200);
        desktop->RegisterNotificationCallback(received);
        ASSERT_EQ(codeOf(desktop->SetConfigFilePath(
                      desktopDir.write("config.json", testing::kMinimalConfig), "device-1")),
                  200);
        ASSERT_EQ(codeOf(desktop->Login("alice", "secret", "inst-1")), 200);
        const auto reply = nlohmann::json::parse(desktop->LoadVPN());
        ASSERT_EQ(reply["code"], 200);
        port = reply["extra"]["localPort"].get<int>();
        token = reply["extra"]["linkToken"].get<std::string>();
        ASSERT_NE(port, 0);
        ASSERT_EQ(token.size(), 64u);
    }

    std::vector<std::string> statusNotifications() const {
        std::vector<std::string> found;
        for (const auto& text : received->texts())
            if (codeOf(text) == 6)
                found.push_back(text);
        return found;
    }

    // Connections the desktop agent refused for their token, by its log lines.
    // The log follows the store directory set last, so every one in `dirs` is read.
    std::size_t refusals(const std::vector<std::string>& dirs) const {
        static const std::string kRefused =
            "Main app: Refuse a connection without a valid link token";
        std::size_t count = 0;
        for (const auto& path : dirs) {
            const std::string text = readFile(path + "/agent.log");
            for (auto at = text.find(kRefused); at != std::string::npos;
                 at = text.find(kRefused, at + 1))
                ++count;
        }
        return count;
    }

    TempDir desktopDir;
    std::shared_ptr<recordingNotifications> received = std::make_shared<recordingNotifications>();
    wiredAgent desktop{fastWiring(), true};
    int port = 0;
    std::string token;
};

TEST_F(BothPrograms, HelperStatusReachesTheDesktopCallback) {
    wiredHelper helper;
    helper->SetLinkToken(token);
    ASSERT_EQ(codeOf(helper->SetStoreDir(dir.path(), port)), 200);

    // The parameters are the helper's first frame; the keys are rebuilt with them.
    ASSERT_TRUE(eventually([&] { return helper->records().tunInfo().ServerIp == "198.51.100.7"; }));
    tunnelInfo expected = loadedTunnel();
    EXPECT_EQ(helper->records().tunInfo(), expected);
    EXPECT_EQ(helper.dataPlane->keyIndexes(), std::vector<int>{3});

    helper->NotifyVPNProcessStatus(20);
    ASSERT_TRUE(eventually([&] { return statusNotifications().size() == 1; }));
    const auto note = nlohmann::json::parse(statusNotifications()[0]);
    EXPECT_EQ(note["code"], 6);
    EXPECT_EQ(note["extra"]["vpnProcessStatus"], 20);

    // The helper's tunnel reports arrive too.
    helper.plane->sendMessageToMainApp("198.51.100.7", ipcTypeFailedServer);
    helper.plane->sendMessageToMainApp("198.51.100.7", ipcTypeFailedServer);
    EXPECT_TRUE(eventually([&] {
        return desktop->records().networkInfo().excludedServers ==
               std::vector<std::string>{"198.51.100.7"};
    }));
    helper.plane->sendMessageToMainApp("OuterEvent(StartVPNSuccess)", ipcTypeOuterEvent);
    EXPECT_TRUE(eventually([&] { return desktop->outerState() == "OuterState(Tunnel)"; }));
}

// The desktop program follows the helper's tunnel through the helper's reports;
// the helper's own operations, called on the desktop program, are refused
// without touching its state, in Tunnel and in Broken, and none of them connects
// it to a port as a helper, whose watchdog would end this process.
TEST_F(BothPrograms, TheHelpersOperationsLeaveTheDesktopProgramAsItIs) {
    std::string error;
    const UniqueFd silentPeer = listenLoopback(0, error);
    ASSERT_TRUE(silentPeer) << error;
    const int silentPort = localPortOf(silentPeer.get());
    ASSERT_EQ(codeOf(desktop->triggerOuter("OuterEvent(StartVPNSuccess)")), 200);
    for (const std::string state : {"OuterState(Tunnel)", "OuterState(Broken)"}) {
        if (state == "OuterState(Broken)")
            desktop->triggerOuter("OuterEvent(LogoutSuccess)");  // the controller connection broke
        ASSERT_EQ(desktop->outerState(), state);
        int tun[2];
        ASSERT_EQ(::pipe2(tun, O_CLOEXEC), 0);
        const UniqueFd writeEnd(tun[1]);
        const auto handedOver = testing::openedDescriptor(tun[0]);
        EXPECT_EQ(codeOf(desktop->StartVPN(tun[0])), 55) << state;
        EXPECT_FALSE(testing::stillOpen(handedOver)) << state << ": the descriptor was left open";
        EXPECT_EQ(codeOf(desktop->StopVPN()), 55) << state;
        EXPECT_EQ(codeOf(desktop->SetStoreDir(dir.path(), false, silentPort)), 100) << state;
        EXPECT_EQ(desktop->outerState(), state);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/agent.log"));
    // Longer than a helper's watchdog waits: this process is still here, and no
    // connection ever reached the peer.
    pollfd peer{silentPeer.get(), POLLIN, 0};
    const auto watchdog = fastWiring().loopback.watchdogTimeout;
    EXPECT_EQ(::poll(&peer, 1, static_cast<int>(watchdog.count() * 3 / 2)), 0);
}

// The helper program's watchdog exit is a setting of its own core: the hook it
// gives runs, with status 1, once the desktop program's heartbeats stop, and
// not while they come.
TEST_F(Wiring, HelperWatchdogRunsTheHookOfItsSettingsWhenTheDesktopFallsSilent) {
    testing::recordingMainSink desktopSide;
    auto desktopEnd = std::make_unique<mainAppLink>(testing::fastSettings(), desktopSide);
    ASSERT_TRUE(desktopEnd->mainAppListen());
    desktopEnd->setLinkToken("helper-token");

    std::mutex mutex;
    std::vector<int> statuses;
    tunnelHelperSettings settings = quietHelper();
    settings.loopback.watchdogTimeout = 1000ms;
    settings.onWatchdog = [&](int status) {
        std::lock_guard lock(mutex);
        statuses.push_back(status);
    };
    const auto fired = [&] {
        std::lock_guard lock(mutex);
        return statuses;
    };
    wiredHelper helper(settings);
    helper->SetLinkToken("helper-token");
    ASSERT_EQ(codeOf(helper->SetStoreDir(dir.path(), desktopEnd->localPort())), 200);
    ASSERT_TRUE(eventually([&] { return desktopEnd->admittedConnections() == 1; }));
    // Heartbeats every 100 ms: more than a watchdog period passes without the hook.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(fired().empty());

    desktopEnd.reset();
    ASSERT_TRUE(eventually([&] { return !fired().empty(); }));
    EXPECT_EQ(fired(), std::vector<int>{1});
    helper->endTasks();
}

TEST_F(BothPrograms, TunnelStatisticsNeverHoldUpTheLink) {
    wiredHelper helper;
    helper->SetLinkToken(token);
    ASSERT_EQ(codeOf(helper->SetStoreDir(dir.path(), port)), 200);
    // More records than the reporter's queue holds: until the reporter lands
    // they are dropped, and the events behind them still arrive.
    tunnelStatistic record;
    record.InBandRtt = 12;
    for (int k = 0; k < 25; ++k)
        helper.plane->sendMessageToMainApp(record.toJson(), ipcTypeTunnelStatistic);
    helper.plane->sendMessageToMainApp("OuterEvent(StartVPNSuccess)", ipcTypeOuterEvent);
    EXPECT_TRUE(eventually([&] { return desktop->outerState() == "OuterState(Tunnel)"; }));
}

TEST_F(BothPrograms, TunnelInfoIsTheFirstFrameAfterTheToken) {
    testing::rawClient client(port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.sendFrame(ipcTypeLinkToken, token));
    const auto first = client.readFrame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, ipcTypeTunnelInfo);
    EXPECT_EQ(tunnelInfo::fromJson(first->payload), loadedTunnel());
    const auto second = client.readFrame();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->type, ipcTypeHeartbeat);
}

TEST_F(BothPrograms, HelperWithAWrongTokenGetsNothingAndIsNotHeard) {
    const std::string nearMiss = token.substr(0, 63) + (token.back() == 'a' ? "b" : "a");
    std::size_t refused = 0;
    for (const std::string& wrong : {nearMiss, std::string(), std::string("0123")}) {
        wiredHelper intruder;
        intruder->SetLinkToken(wrong);
        ASSERT_EQ(codeOf(intruder->SetStoreDir(dir.path(), port)), 200);
        intruder->NotifyVPNProcessStatus(21);
        // The desktop reads nothing after a refused token: once it is refused,
        // the status can no longer be heard.
        ASSERT_TRUE(eventually([&] {
            return refusals({dir.path(), desktopDir.path()}) > refused;
        }));
        refused = refusals({dir.path(), desktopDir.path()});
        EXPECT_EQ(intruder->records().tunInfo().ServerIp, "");
        EXPECT_TRUE(intruder.dataPlane->keyIndexes().empty());
    }
    EXPECT_TRUE(statusNotifications().empty());

    // A raw peer with a wrong token is closed before it hears a byte.
    testing::rawClient client(port);
    ASSERT_TRUE(client.sendFrame(ipcTypeLinkToken, std::string(64, 'a')));
    int frames = -1;
    EXPECT_TRUE(client.closedWithin(3000ms, &frames));
    EXPECT_EQ(frames, 0);
}

TEST_F(BothPrograms, ANewLoadRetiresTheOldToken) {
    const auto reply = nlohmann::json::parse(desktop->LoadVPN());
    ASSERT_EQ(reply["code"], 200);
    const std::string fresh = reply["extra"]["linkToken"].get<std::string>();
    EXPECT_NE(fresh, token);

    wiredHelper stale;
    stale->SetLinkToken(token);
    ASSERT_EQ(codeOf(stale->SetStoreDir(dir.path(), port)), 200);
    wiredHelper current;
    current->SetLinkToken(fresh);
    TempDir currentDir;
    ASSERT_EQ(codeOf(current->SetStoreDir(currentDir.path(), port)), 200);
    current->NotifyVPNProcessStatus(20);
    ASSERT_TRUE(eventually([&] { return statusNotifications().size() == 1; }));
    stale->NotifyVPNProcessStatus(21);
    ASSERT_TRUE(eventually([&] {
        return refusals({dir.path(), currentDir.path(), desktopDir.path()}) == 1;
    }));
    ASSERT_EQ(statusNotifications().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(statusNotifications()[0])["extra"]["vpnProcessStatus"], 20);
}

// ---------------------------------------------------------------- cloud clients

TEST_F(Wiring, TheAgentsObjectStorageClientIsTheRealOneAndStopsWithTheAgent) {
    wiredAgent desktop;
    EXPECT_FALSE(desktop->kestoClient().hasClient());
    EXPECT_FALSE(desktop->lumoClient().hasClient());
    const std::string file = dir.write("agent.log", "a line\n");
    // Without credentials there is no client to upload with.
    EXPECT_NE(desktop->kestoClient().uploadFile(file, "sdk"), "kesto: shutting down");
    desktop->shutdown();
    EXPECT_EQ(desktop->kestoClient().uploadFile(file, "sdk"), "kesto: shutting down");
}

}  // namespace
}  // namespace mirel
