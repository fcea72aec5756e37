// The tunnel helper's own core (tunnelHelper): its call guard and outer machine
// with a data plane whose start and stop can be held or made to fail, and its
// bounded end with a task that does not stop.

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mirel/base/logger.h"
#include "mirel/ipc/main_app_link.h"
#include "mirel/model/api_response.h"
#include "mirel/wiring/tunnel_helper.h"
#include "tests/agent/agent_fakes.h"
#include "tests/agent/test_helpers.h"
#include "tests/ipc/ipc_test_support.h"

namespace mirel {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

std::int64_t codeOf(const std::string& json) {
    return nlohmann::json::parse(json)["code"].get<std::int64_t>();
}

// A point where a call of the data plane waits, once armed, until opened.
struct holdPoint {
    std::atomic<bool> armed{false};
    std::atomic<bool> reached{false};
    testing::Gate gate;

    void pass() {
        if (!armed)
            return;
        reached = true;
        gate.wait();
    }
};

// A data plane whose start and stop may be held, and whose start may fail.
class heldDataPlane final : public tunnelDataPlane {
  public:
    std::int64_t turnOn(int) override {
        onTurnOn.pass();
        if (failStart)
            throw std::runtime_error("tun adapter failed");
        running_ = true;
        return code::Success;
    }
    void turnOff() override {
        onTurnOff.pass();
        running_ = false;
    }
    bool running() const override { return running_; }
    void updateTunnelKey(const tunnelInfo&) override {}

    holdPoint onTurnOn;
    holdPoint onTurnOff;
    std::atomic<bool> failStart{false};

  private:
    std::atomic<bool> running_{false};
};

// One helper core on the held data plane; its watchdog's exit hook may be held too.
struct heldHelper {
    explicit heldHelper(loopbackSettings loopback = testing::fastSettings()) {
        tunnelHelperSettings settings;
        settings.loopback = std::move(loopback);
        settings.onWatchdog = [this](int) { watchdog.pass(); };
        settings.endWait = 300ms;
        helper = std::make_unique<tunnelHelper>(settings, [this](dataPlaneHost& planeHost) {
            host = &planeHost;
            auto made = std::make_unique<heldDataPlane>();
            plane = made.get();
            return made;
        });
    }
    ~heldHelper() {
        // Whatever a failed check left held is let go, so the core can be freed.
        plane->onTurnOn.gate.open();
        plane->onTurnOff.gate.open();
        watchdog.gate.open();
        helper.reset();
        resetFileLoggers();
    }
    tunnelHelper* operator->() { return helper.get(); }

    // Without a link (port 0 is out of range): the state the helper's store gives.
    void toVPNConfig() { ASSERT_EQ(codeOf(helper->SetStoreDir(dir.path(), 0)), 200); }
    void toTunnel() {
        toVPNConfig();
        ASSERT_EQ(codeOf(helper->StartVPN(7)), 200);
        ASSERT_EQ(helper->outerState(), "OuterState(Tunnel)");
    }

    testing::TempDir dir;
    holdPoint watchdog;
    heldDataPlane* plane = nullptr;
    // The helper's side as its data plane reaches it (its reports go out here).
    dataPlaneHost* host = nullptr;
    std::unique_ptr<tunnelHelper> helper;
};

struct namedCall {
    const char* name;
    std::function<std::string(tunnelHelper&)> run;
};

const namedCall kStart{"StartVPN", [](tunnelHelper& h) { return h.StartVPN(7); }};
const namedCall kStop{"StopVPN", [](tunnelHelper& h) { return h.StopVPN(); }};

TEST(HelperGuard, ACallWhileAnotherRunsIsRefusedWithTheRunningOnesCode) {
    const struct {
        const char* what;
        bool fromTunnel;
        holdPoint heldDataPlane::*hold;
        namedCall held;
        std::vector<namedCall> others;
        std::int64_t refusal;
        const char* stateAfter;
    } cases[] = {
        {"start",
         false,
         &heldDataPlane::onTurnOn,
         kStart,
         {kStop, kStart},
         163,
         "OuterState(Tunnel)"},
        {"stop",
         true,
         &heldDataPlane::onTurnOff,
         kStop,
         {kStart, kStop},
         164,
         "OuterState(VPNConfig)"},
        // The store directory set again in Tunnel closes the running device first.
        {"store again in Tunnel",
         true,
         &heldDataPlane::onTurnOff,
         {"SetStoreDir", [](tunnelHelper& h) { return h.SetStoreDir("/nonexistent", 0); }},
         {kStart, kStop},
         166,
         "OuterState(VPNConfig)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        heldHelper run;
        if (c.fromTunnel)
            run.toTunnel();
        else
            run.toVPNConfig();
        holdPoint& hold = run.plane->*c.hold;
        hold.armed = true;
        std::string heldResult;
        std::thread caller([&] { heldResult = c.held.run(*run.helper); });
        EXPECT_TRUE(eventually([&] { return hold.reached.load(); }));
        for (const auto& other : c.others)
            EXPECT_EQ(codeOf(other.run(*run.helper)), c.refusal) << other.name;
        EXPECT_EQ(codeOf(run->SetStoreDir(run.dir.path(), 0)), c.refusal) << "SetStoreDir";
        hold.gate.open();
        caller.join();
        EXPECT_EQ(codeOf(heldResult), 200) << c.held.name;
        EXPECT_EQ(run->outerState(), c.stateAfter);
        EXPECT_EQ(run.plane->running(), std::string(c.stateAfter) == "OuterState(Tunnel)");
        // The slot is free again.
        hold.armed = false;
        const auto& next = run->outerState() == "OuterState(Tunnel)" ? kStop : kStart;
        EXPECT_EQ(codeOf(next.run(*run.helper)), 200) << next.name;
    }
}

TEST(HelperGuard, AFailureInsideTheStartAnswers55AndLeavesTheStateAndSlot) {
    heldHelper run;
    run.toVPNConfig();
    run.plane->failStart = true;
    EXPECT_EQ(codeOf(run->StartVPN(7)), 55);
    EXPECT_EQ(run->outerState(), "OuterState(VPNConfig)");
    run.plane->failStart = false;
    EXPECT_EQ(codeOf(run->StartVPN(7)), 200);
    EXPECT_EQ(run->outerState(), "OuterState(Tunnel)");
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The helper ends its process right after endTasks: a task that does not stop
// is named in the log and the end goes on; a later call, and the destructor once
// the task has ended, find nothing more to wait for.
TEST(HelperEnd, ATaskThatDoesNotStopIsLoggedAndDoesNotHoldTheEnd) {
    const struct {
        const char* what;
        bool deviceHeld;  // else the watchdog, held in the program's exit hook
        const char* named;
    } cases[] = {
        {"watchdog in its exit hook", false, "selfDestroyed"},
        {"device that does not close", true, "tunnel device"},
    };
    static const std::string kLine = "Helper: tasks still running as the helper ends -- ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        heldHelper run;
        testing::recordingMainSink desktopSide;
        auto desktopEnd = std::make_unique<mainAppLink>(testing::fastSettings(), desktopSide);
        ASSERT_TRUE(desktopEnd->mainAppListen());
        desktopEnd->setLinkToken("helper-token");
        run->SetLinkToken("helper-token");
        ASSERT_EQ(codeOf(run->SetStoreDir(run.dir.path(), desktopEnd->localPort())), 200);
        ASSERT_TRUE(eventually([&] { return desktopEnd->admittedConnections() == 1; }));
        if (c.deviceHeld) {
            ASSERT_EQ(codeOf(run->StartVPN(7)), 200);
            run.plane->onTurnOff.armed = true;
        } else {
            run.watchdog.armed = true;
            desktopEnd.reset();  // the heartbeats stop
            ASSERT_TRUE(eventually([&] { return run.watchdog.reached.load(); }));
        }

        std::atomic<bool> ended{false};
        std::thread ender([&] {
            run->endTasks();
            ended = true;
        });
        EXPECT_TRUE(eventually([&] { return ended.load(); })) << "the end waits for the task";
        const std::string log = readFile(run.dir.path() + "/agent.log");
        run.plane->onTurnOff.gate.open();
        run.watchdog.gate.open();
        ender.join();

        const auto line = log.find(kLine);
        ASSERT_NE(line, std::string::npos);
        EXPECT_NE(log.substr(line, log.find('\n', line) - line).find(c.named), std::string::npos)
            << log.substr(line);
        run->endTasks();
        EXPECT_EQ(countOf(readFile(run.dir.path() + "/agent.log"), kLine), 1u);
    }
}

// At a normal stop of a running tunnel the stop's report is the helper's last
// frame, and the process ends right after the stop: like every report it waits
// (at most its send wait) for the desktop side to take it. Here that side
// reads late, behind a long report that filled the connection, and starts to
// read only a moment after the stop. The stop's report once went out only as
// far as the connection took it at the link's end: the desktop side got the
// long report cut short, no stop report, and took the helper for gone.
TEST(HelperStop, TheStopsReportWaitsForADesktopSideThatReadsLate) {
    auto settings = testing::fastSettings();
    settings.sendWait = 60s;  // longer than the test waits: the reader decides
    settings.watchdogTimeout = 600s;
    heldHelper run(settings);
    std::string error;
    UniqueFd listener = listenLoopback(0, error);
    ASSERT_TRUE(listener) << error;
    run->SetLinkToken("helper-token");
    ASSERT_EQ(codeOf(run->SetStoreDir(run.dir.path(), localPortOf(listener.get()))), 200);
    UniqueFd peer;
    ASSERT_EQ(acceptOne(listener.get(), nullptr, peer, error), ioStatus::Ok) << error;
    ASSERT_EQ(codeOf(run->StartVPN(7)), 200);

    // A report longer than the connection holds: its writer waits for room.
    const std::string longReport(16 << 20, 'q');
    std::thread reporter(
        [&] { run.host->sendMessageToMainApp(longReport, ipcTypeTunnelStatistic); });
    // Its first bytes follow the link token and the start's report.
    const std::size_t before =
        encodeIpcFrame(ipcTypeLinkToken, "helper-token").size() +
        encodeIpcFrame(ipcTypeOuterEvent, "OuterEvent(StartVPNSuccess)").size();
    // Not an ASSERT: the threads below still have to be joined.
    EXPECT_TRUE(eventually([&] {
        int queued = 0;
        return ::ioctl(peer.get(), FIONREAD, &queued) == 0 && std::size_t(queued) > before;
    }));
    testing::Gate readLate;
    std::string received;
    std::thread desktopSide([&] {
        readLate.wait();
        std::vector<char> block(1 << 16);
        for (;;) {
            const auto got = readSome(peer.get(), block.data(), block.size(), nullptr,
                                      testing::Clock::now() + 20s);
            if (got.status != ioStatus::Ok)
                return;
            received.append(block.data(), got.bytes);
        }
    });
    std::thread opener([&] {
        std::this_thread::sleep_for(300ms);
        readLate.open();
    });
    EXPECT_EQ(codeOf(run->StopVPN()), 200);
    run->endTasks();  // the process ends right after the stop
    opener.join();
    desktopSide.join();
    reporter.join();

    ipcFrameReader reader(longReport.size());
    reader.append(received.data(), received.size());
    std::vector<std::pair<int, std::string>> frames;
    for (ipcFrame frame; reader.next(frame) == ipcFrameReader::Result::Frame;)
        frames.emplace_back(frame.type, frame.type == ipcTypeTunnelStatistic
                                            ? std::to_string(frame.payload.size()) + " bytes"
                                            : frame.payload);
    const std::vector<std::pair<int, std::string>> expected{
        {ipcTypeLinkToken, "helper-token"},
        {ipcTypeOuterEvent, "OuterEvent(StartVPNSuccess)"},
        {ipcTypeTunnelStatistic, std::to_string(longReport.size()) + " bytes"},
        {ipcTypeOuterEvent, "OuterEvent(StopVPNSuccess)"}};
    EXPECT_EQ(frames, expected);
}

}  // namespace
}  // namespace mirel
