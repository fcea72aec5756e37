// The tunnel start (`wgTurnOn`) and the health check of the started device,
// against the access-server simulator over loopback UDP with a memory tun.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "mirel/base/logger.h"
#include "mirel/ipc/main_app_link.h"
#include "mirel/tunnel/health_check.h"
#include "mirel/tunnel/tunnel_start.h"
#include "mirel/wiring/tunnel_helper.h"
#include "tests/agent/test_helpers.h"
#include "tests/ipc/ipc_test_support.h"
#include "tests/support/threads.h"
#include "tests/tunnel/data_plane_fixture.h"
#include "tests/tunnel/sim_wire_tap.h"

namespace mirel::test {
namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<sim::AccessServerSim> startSim(sim::Faults faults = {}) {
    sim::AccessServerSim::Options options;
    options.params = testTunnelInfo();
    options.faults = faults;
    return std::make_unique<sim::AccessServerSim>(options);
}

// ---------------------------------------------------------------- 57

TEST(TunnelStart, IncompleteParametersGive57WithoutADeviceAndTheDescriptorIsClosed) {
    const struct {
        const char* name;
        std::function<void(tunnelInfo&)> spoil;
    } cases[] = {
        {"key index 0", [](tunnelInfo& i) { i.TunnelKeyIndex = 0; }},
        {"empty route list", [](tunnelInfo& i) { i.RouteEntries = std::vector<std::string>{}; }},
        {"no route list", [](tunnelInfo& i) { i.RouteEntries.reset(); }},
        {"no challenge key", [](tunnelInfo& i) { i.ZantivpnKey.clear(); }},
        {"no server address", [](tunnelInfo& i) { i.ServerIp.clear(); }},
        {"no server port", [](tunnelInfo& i) { i.ServerPort.clear(); }},
        {"no tunnel address", [](tunnelInfo& i) { i.TunnelIp.clear(); }},
        {"no listen port", [](tunnelInfo& i) { i.TunnelPort.clear(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HelperPlane run;
        tunnelInfo info = startParameters(9);
        c.spoil(info);
        run.setParameters(info);
        const int fd = openPipeFd();
        const auto opened = testing::openedDescriptor(fd);
        EXPECT_EQ(run.plane->turnOn(fd), code::NoInfoFromMainApp);
        EXPECT_EQ(run.adapters.load(), 0);
        EXPECT_FALSE(run.plane->running());
        EXPECT_FALSE(testing::stillOpen(opened));
    }
    // Nothing arrived from the desktop program at all.
    HelperPlane empty;
    EXPECT_EQ(empty.plane->turnOn(openPipeFd()), code::NoInfoFromMainApp);
}

// Parameters whose frame lands after the pause (a loaded machine) are waited
// for: the start uses them. A cancel during that wait ends the start at once.
TEST(TunnelStart, ParametersThatLandAfterThePauseAreWaitedFor) {
    auto sim = startSim();
    auto settings = fastStart();
    settings.parametersWait = 10min;  // a start that returns was not ended by its time running out
    {
        HelperPlane run(settings);
        tunnelInfo keyless = startParameters(sim->port());
        keyless.TunnelKeyIndex = 0;
        run.setParameters(keyless);
        std::thread desktop([&] {
            std::this_thread::sleep_for(400ms);
            run.setParameters(startParameters(sim->port()));
        });
        EXPECT_EQ(run.plane->turnOn(openPipeFd()), code::Success);
        desktop.join();
        EXPECT_TRUE(run.plane->running());
        run.plane->turnOff();
    }
    {
        HelperPlane run(settings);
        const int fd = openPipeFd();
        const auto opened = testing::openedDescriptor(fd);
        std::thread canceller([&] {
            std::this_thread::sleep_for(400ms);
            run.plane->cancelStart();
        });
        EXPECT_EQ(run.plane->turnOn(fd), code::UdpOnlineFailed);
        canceller.join();
        EXPECT_EQ(run.adapters.load(), 0);
        EXPECT_FALSE(testing::stillOpen(opened));
    }
}

// ---------------------------------------------------------------- 52

TEST(TunnelStart, UnusableDescriptorGives52AndNeverSuccess) {
    auto sim = startSim();
    // The Linux adapter: only a tun descriptor is usable.
    HelperPlane native(fastStart(), false);
    native.setParameters(startParameters(sim->port()));

    EXPECT_EQ(native.plane->turnOn(-1), code::TunInvalid);
    const int closedFd = openPipeFd();
    ::close(closedFd);
    EXPECT_EQ(native.plane->turnOn(closedFd), code::TunInvalid);

    const int pipeFd = openPipeFd();
    const auto openedPipe = testing::openedDescriptor(pipeFd);
    EXPECT_EQ(native.plane->turnOn(pipeFd), code::TunInvalid);
    EXPECT_FALSE(testing::stillOpen(openedPipe));
    // A file that is no tun, and no other open names: any thread's open of a
    // shared file such as /dev/null could take the number back and look like it.
    const int fileFd = ::memfd_create("not-a-tun", MFD_CLOEXEC);
    ASSERT_GE(fileFd, 0);
    const auto openedFile = testing::openedDescriptor(fileFd);
    EXPECT_EQ(native.plane->turnOn(fileFd), code::TunInvalid);
    EXPECT_FALSE(testing::stillOpen(openedFile));
    EXPECT_FALSE(native.plane->running());
    EXPECT_EQ(sim->counters().online.load(), 0u);
}

TEST(TunnelStart, UnusableParameterValuesGive52AndCloseTheCreatedDevice) {
    const struct {
        const char* name;
        std::function<void(tunnelInfo&)> spoil;
    } cases[] = {
        {"listen port 65536", [](tunnelInfo& i) { i.TunnelPort = "65536"; }},
        {"listen port abc", [](tunnelInfo& i) { i.TunnelPort = "abc"; }},
        {"listen port -1", [](tunnelInfo& i) { i.TunnelPort = "-1"; }},
        {"listen port with blank", [](tunnelInfo& i) { i.TunnelPort = " 0"; }},
        {"server host name", [](tunnelInfo& i) { i.ServerIp = "gateway.example"; }},
        {"server unspecified", [](tunnelInfo& i) { i.ServerIp = "0.0.0.0"; }},
        {"server broadcast", [](tunnelInfo& i) { i.ServerIp = "255.255.255.255"; }},
        {"server multicast", [](tunnelInfo& i) { i.ServerIp = "224.0.0.1"; }},
        {"server address with port", [](tunnelInfo& i) { i.ServerIp = "127.0.0.1:80"; }},
        {"server with a NUL",
         [](tunnelInfo& i) { i.ServerIp = std::string("127.0.0.1\0junk", 14); }},
        {"route with a NUL",
         [](tunnelInfo& i) {
             i.RouteEntries = std::vector<std::string>{std::string("10.0.0.0\0junk/8", 15)};
         }},
        {"prefix 008",
         [](tunnelInfo& i) { i.RouteEntries = std::vector<std::string>{"10.0.0.0/008"}; }},
        {"server port 0", [](tunnelInfo& i) { i.ServerPort = "0"; }},
        {"server port 70000", [](tunnelInfo& i) { i.ServerPort = "70000"; }},
        {"server port text", [](tunnelInfo& i) { i.ServerPort = "udp"; }},
        {"prefix 33 after a good route",
         [](tunnelInfo& i) {
             i.RouteEntries = std::vector<std::string>{"10.0.0.0/8", "10.1.0.0/33"};
         }},
        {"negative prefix",
         [](tunnelInfo& i) { i.RouteEntries = std::vector<std::string>{"10.0.0.0/-1"}; }},
        {"prefix 4294967304",
         [](tunnelInfo& i) { i.RouteEntries = std::vector<std::string>{"10.0.0.0/4294967304"}; }},
        {"no prefix", [](tunnelInfo& i) { i.RouteEntries = std::vector<std::string>{"10.0.0.0"}; }},
        {"empty prefix",
         [](tunnelInfo& i) { i.RouteEntries = std::vector<std::string>{"10.0.0.0/"}; }},
        {"route name",
         [](tunnelInfo& i) { i.RouteEntries = std::vector<std::string>{"intranet/8"}; }},
        {"IPv6 prefix 129",
         [](tunnelInfo& i) { i.RouteEntries = std::vector<std::string>{"fd00::/129"}; }},
    };
    auto sim = startSim();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HelperPlane run;
        tunnelInfo info = startParameters(sim->port());
        c.spoil(info);
        run.setParameters(info);
        const int fd = openPipeFd();
        const auto opened = testing::openedDescriptor(fd);
        EXPECT_EQ(run.plane->turnOn(fd), code::TunInvalid);
        EXPECT_EQ(run.adapters.load(), 1);
        EXPECT_TRUE(run.tunClosed.load()) << "the device made by the start was left open";
        EXPECT_FALSE(testing::stillOpen(opened));
        EXPECT_FALSE(run.plane->running());
    }
    EXPECT_EQ(sim->counters().online.load(), 0u);
}

TEST(TunnelStart, RoutesAreCheckedAndReducedToTheirNetwork) {
    using namespace std::string_literals;
    const struct {
        std::string text;
        bool ok;
        std::size_t size;
        unsigned length;
        std::vector<std::uint8_t> network;
    } cases[] = {
        {"10.1.2.3/8", true, 4, 8, {10, 0, 0, 0}},
        {"192.168.77.1/20", true, 4, 20, {192, 168, 64, 0}},
        {"0.0.0.0/0", true, 4, 0, {0, 0, 0, 0}},
        {"172.16.0.9/32", true, 4, 32, {172, 16, 0, 9}},
        {"fd00::1/8", true, 16, 8, {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"10.0.0.0/33", false, 0, 0, {}},
        {"10.0.0.0/+8", false, 0, 0, {}},
        {"10.0.0/8", false, 0, 0, {}},
        {"/8", false, 0, 0, {}},
        {"", false, 0, 0, {}},
        // The agent's one prefix parser: the whole text, the length in its
        // shortest form.
        {"1.2.3.4\0junk/8"s, false, 0, 0, {}},
        {"10.0.0.0/8\0"s, false, 0, 0, {}},
        {"10.0.0.0/008", false, 0, 0, {}},
        {"10.0.0.0/08", false, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto route = parseRoute(c.text, &error);
        ASSERT_EQ(route.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(route->size, c.size);
        EXPECT_EQ(route->length, c.length);
        EXPECT_EQ(
            std::vector<std::uint8_t>(route->address.begin(), route->address.begin() + route->size),
            c.network);
    }
    EXPECT_EQ(routeListText({"10.0.0.0/8", "192.168.0.0/16"}), "[10.0.0.0/8 192.168.0.0/16]");
}

// ---------------------------------------------------------------- 56

TEST(TunnelStart, NoOkFromTheAccessServerGives56AndClosesTheDevice) {
    sim::Faults faults;
    faults.noOk = true;
    auto sim = startSim(faults);
    auto settings = fastStart();
    settings.onlineWait = 500ms;
    HelperPlane run(settings);
    run.setParameters(startParameters(sim->port()));
    const int fd = openPipeFd();
    const auto opened = testing::openedDescriptor(fd);
    const auto begin = Clock::now();
    EXPECT_EQ(run.plane->turnOn(fd), code::UdpOnlineFailed);
    const auto took = Clock::now() - begin;
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 10s);
    EXPECT_GE(sim->counters().online.load(), 1u);
    EXPECT_GE(sim->counters().goodAnswers.load(), 1u);
    EXPECT_TRUE(run.tunClosed.load());
    EXPECT_FALSE(testing::stillOpen(opened));
    EXPECT_FALSE(run.plane->running());
    run.plane->turnOff();  // the closed device again: nothing happens
    EXPECT_FALSE(run.plane->running());
    // A closed device sends nothing more: its online sender has ended.
    const auto online = sim->counters().online.load();
    EXPECT_TRUE(eventually([] { return testing::threadsNamed("SendUdpOnline") == 0; }));
    EXPECT_EQ(sim->counters().online.load(), online);
}

// A stop asked for during the start (the helper got a signal) ends the wait
// for the gateway's ok at once, and the device is closed as after a time-out.
TEST(TunnelStart, ACancelledStartGivesUpAtOnce) {
    sim::Faults faults;
    faults.noOk = true;
    auto sim = startSim(faults);
    auto settings = fastStart();
    // Both waits outlast the test: a start that returns at all was ended by
    // the cancel, not by its time running out.
    settings.onlineWait = 10min;
    for (const auto wait : {0ms, 400ms}) {  // during the settle pause, then during the wait
        settings.settleDelay = wait == 0ms ? 10min : 20ms;
        HelperPlane run(settings);
        run.setParameters(startParameters(sim->port()));
        const int fd = openPipeFd();
        const auto opened = testing::openedDescriptor(fd);
        std::thread canceller([&] {
            std::this_thread::sleep_for(wait + 200ms);
            run.plane->cancelStart();
        });
        EXPECT_EQ(run.plane->turnOn(fd), code::UdpOnlineFailed);
        canceller.join();
        EXPECT_FALSE(testing::stillOpen(opened));
        EXPECT_FALSE(run.plane->running());
    }
}

// ---------------------------------------------------------------- 200

TEST(TunnelStart, OkGives200AndTheTunnelCarriesPacketsUntilTheStop) {
    auto sim = startSim();
    HelperPlane run;
    run.setParameters(startParameters(sim->port()));
    const int fd = openPipeFd();
    const auto opened = testing::openedDescriptor(fd);
    ASSERT_EQ(run.plane->turnOn(fd), code::Success);
    EXPECT_TRUE(run.plane->running());
    EXPECT_TRUE(testing::stillOpen(opened));
    ASSERT_TRUE(sim->client());
    EXPECT_EQ(sim->counters().goodAnswers.load(), 1u);

    ASSERT_NE(run.memory, nullptr);
    run.memory->inject(ipv4Packet(120, "10.0.0.2", "10.9.9.9", 7));
    ASSERT_TRUE(run.memory->waitWritten(1, 5s));
    EXPECT_EQ(run.memory->written()[0].back(), 7);

    run.plane->turnOff();
    EXPECT_FALSE(run.plane->running());
    EXPECT_TRUE(run.tunClosed.load());
    EXPECT_FALSE(testing::stillOpen(opened));
}

TEST(TunnelStart, ANewStartAfterAStopMakesANewDevice) {
    auto sim = startSim();
    HelperPlane run;
    run.setParameters(startParameters(sim->port()));
    ASSERT_EQ(run.plane->turnOn(openPipeFd()), code::Success);
    run.plane->turnOff();
    run.tunClosed = false;
    ASSERT_EQ(run.plane->turnOn(openPipeFd()), code::Success);
    EXPECT_EQ(run.adapters.load(), 2);
    EXPECT_TRUE(run.plane->running());
    // Each start answered a challenge; a loaded machine may send a second
    // online message before the first one's ok arrives, and so answer twice.
    EXPECT_GE(sim->counters().goodAnswers.load(), 2u);
}

TEST(TunnelStart, KeysSentByTheDesktopProgramReachTheRunningDevice) {
    auto sim = startSim();
    SimWireTap tap(sim->port());
    HelperPlane run;
    run.setParameters(startParameters(tap.port()));
    ASSERT_EQ(run.plane->turnOn(openPipeFd()), code::Success);
    // The simulator knows slot 1 only: packets sealed under the new slot 2 are
    // not answered, and once the send slot is back on 1 they are again.
    tunnelInfo moved = startParameters(tap.port());
    moved.TunnelKeyIndex = 2;
    moved.TunnelKeys[2] = std::string(32, 'z');
    run.agent().linkHost().takeTunnelInfo(moved);
    const auto failedBefore = sim->counters().dataFailed.load();
    run.memory->inject(ipv4Packet(100, "10.0.0.2", "10.9.9.9", 1));
    // The packet itself left under slot 2 (an in-band probe sealed under slot 2
    // meanwhile is shorter), and the simulator could not open what came.
    constexpr std::size_t kProbeMessage = 80;
    ASSERT_TRUE(eventually([&] {
        for (const auto& message : tap.clientMessages())
            if (message.slot == 2 && message.size > kProbeMessage)
                return true;
        return false;
    }));
    ASSERT_TRUE(eventually([&] { return sim->counters().dataFailed.load() > failedBefore; }));
    EXPECT_EQ(run.memory->written().size(), 0u)
        << "sent under the new slot the simulator cannot open";
    run.agent().linkHost().takeTunnelInfo(startParameters(tap.port()));
    run.memory->inject(ipv4Packet(100, "10.0.0.2", "10.9.9.9", 2));
    ASSERT_TRUE(run.memory->waitWritten(1, 5s));
    EXPECT_EQ(run.memory->written()[0].back(), 2);
}

// ---------------------------------------------------------------- the helper's calls

std::int64_t codeOf(const std::string& json) {
    return nlohmann::json::parse(json)["code"].get<std::int64_t>();
}

// The helper's core as its program builds it, with the real data plane on a
// tracked memory tun, and the real desktop end of the link with `token`.
struct ownCoreRun {
    explicit ownCoreRun(const std::string& token) {
        EXPECT_TRUE(desktopEnd.mainAppListen());
        desktopEnd.setLinkToken(token);
    }
    ~ownCoreRun() { resetFileLoggers(); }

    tunnelHelperSettings settings() {
        tunnelHelperSettings s;
        s.loopback = testing::fastSettings();
        s.loopback.watchdogTimeout = 60s;  // never ends the test process
        s.onWatchdog = [](int) {};
        s.tunnel = fastStart();
        s.tunnel.device.counters =
            std::make_shared<counterReservation>(floorDir.path() + "/nonce-floor");
        s.tunnel.makeAdapter = [this](UniqueFd fd, std::error_code&) {
            return std::make_unique<TrackedTun>(std::move(fd), tunClosed);
        };
        return s;
    }

    std::unique_ptr<sim::AccessServerSim> sim = startSim();
    testing::TempDir dir;
    testing::TempDir floorDir;
    testing::recordingMainSink desktop;
    mainAppLink desktopEnd{testing::fastSettings(), desktop};
    std::atomic<bool> tunClosed{false};
};

// What the tunnel helper program calls, in its order, on its own core with the
// real data plane and loopback link, no agent: token, store directory, start,
// process status, stop. The desktop program's end of the link is the real one,
// and the tunnel parameters reach the start only through it.
TEST(TunnelStart, TheHelpersCallsOnItsOwnCore) {
    ownCoreRun run("token-from-the-start-options");
    auto& desktop = run.desktop;
    // The first frame of the connection: parameters without a key, so the first start gets 57.
    tunnelInfo keyless = startParameters(run.sim->port());
    keyless.TunnelKeyIndex = 0;
    run.desktopEnd.updateTunnelInfo(keyless);

    tunnelHelper helper(run.settings());
    helper.SetLinkToken("token-from-the-start-options");
    ASSERT_EQ(codeOf(helper.SetStoreDir(run.dir.path(), run.desktopEnd.localPort())), 200);
    EXPECT_EQ(helper.outerState(), "OuterState(VPNConfig)");
    EXPECT_EQ(codeOf(helper.StopVPN()), 159);
    ASSERT_TRUE(eventually([&] { return helper.records().tunInfo().ServerIp == "127.0.0.1"; }));
    EXPECT_EQ(run.desktopEnd.admittedConnections(), 1);

    EXPECT_EQ(codeOf(helper.StartVPN(openPipeFd())), code::NoInfoFromMainApp);
    EXPECT_TRUE(
        eventually([&] { return desktop.excluded() == std::vector<std::string>{"127.0.0.1"}; }));

    // The complete parameters over the link, then a start that succeeds.
    run.desktopEnd.updateTunnelInfo(startParameters(run.sim->port()));
    ASSERT_TRUE(eventually([&] { return helper.records().tunInfo().TunnelKeyIndex != 0; }));
    const int fd = openPipeFd();
    const auto opened = testing::openedDescriptor(fd);
    ASSERT_EQ(codeOf(helper.StartVPN(fd)), code::Success);
    EXPECT_EQ(helper.outerState(), "OuterState(Tunnel)");
    EXPECT_EQ(codeOf(helper.StartVPN(openPipeFd())), 154);
    EXPECT_TRUE(eventually([&] {
        return desktop.events() == std::vector<std::string>{"OuterEvent(StartVPNSuccess)"};
    }));
    helper.NotifyVPNProcessStatus(-1);
    helper.NotifyVPNProcessStatus(20);
    EXPECT_TRUE(eventually([&] { return desktop.notifications().size() == 2; }));
    const auto notes = desktop.notifications();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(notes[0])["extra"]["vpnProcessStatus"], -1);
    EXPECT_EQ(nlohmann::json::parse(notes[1])["extra"]["vpnProcessStatus"], 20);

    ASSERT_EQ(codeOf(helper.StopVPN()), code::Success);
    EXPECT_EQ(helper.outerState(), "OuterState(VPNConfig)");
    EXPECT_TRUE(eventually([&] {
        return desktop.events() == std::vector<std::string>{"OuterEvent(StartVPNSuccess)",
                                                            "OuterEvent(StopVPNSuccess)"};
    }));
    EXPECT_TRUE(run.tunClosed.load());
    EXPECT_FALSE(testing::stillOpen(opened));
    helper.endTasks();
}

// The helper's end with its tunnel still up (a lost desktop program, a signal):
// once endTasks returns, the device's and the link's tasks have ended and the
// tun is closed; a second call, and the destructor's, find nothing left.
TEST(TunnelStart, TheHelpersEndStopsTheDeviceAndTheLink) {
    ownCoreRun run("token");
    run.desktopEnd.updateTunnelInfo(startParameters(run.sim->port()));
    auto helper = std::make_unique<tunnelHelper>(run.settings());
    helper->SetLinkToken("token");
    ASSERT_EQ(codeOf(helper->SetStoreDir(run.dir.path(), run.desktopEnd.localPort())), 200);
    ASSERT_TRUE(eventually([&] { return helper->records().tunInfo().TunnelKeyIndex != 0; }));
    const int fd = openPipeFd();
    const auto opened = testing::openedDescriptor(fd);
    ASSERT_EQ(codeOf(helper->StartVPN(fd)), code::Success);
    const char* const tasks[] = {"TUNReader",      "encryption",   "receiveIPv4",
                                 "sequentialSend", "healthCheck",  "extensionAppRe",
                                 "extensionAppWr", "selfDestroyed"};
    for (const char* task : tasks)
        ASSERT_TRUE(eventually([&] { return testing::threadsNamed(task) >= 1; })) << task;

    helper->endTasks();
    EXPECT_TRUE(run.tunClosed.load());
    EXPECT_FALSE(testing::stillOpen(opened));
    for (const char* task : tasks)
        EXPECT_TRUE(eventually([&] { return testing::threadsNamed(task) == 0; })) << task;
    helper->endTasks();
    helper.reset();
}

// ---------------------------------------------------------------- health check

TEST(HealthCheck, EachCycleSendsOneRecordWithPlausibleFigures) {
    auto sim = startSim();
    HelperPlane run;
    run.setParameters(startParameters(sim->port()));
    ASSERT_EQ(run.plane->turnOn(openPipeFd()), code::Success);
    // The simulator reflects every probe, but a busy machine may still lose one
    // on the way or see its reply late: cycles without loss must come, and no
    // cycle may lose them all.
    const auto lossless = [&] {
        const auto records = run.records();
        return std::count_if(records.begin(), records.end(),
                             [](const auto& r) { return r.InBandLoss == 0; });
    };
    ASSERT_TRUE(eventually([&] { return lossless() >= 2; }, 30s));
    const auto records = run.records();
    for (const auto& r : records) {
        EXPECT_GE(r.InBandLoss, 0);
        EXPECT_LT(r.InBandLoss, 100) << "the simulator reflects every probe";
        EXPECT_GT(r.InBandRtt, -1);
        EXPECT_LE(r.InBandRtt, 1000);
        EXPECT_GE(r.OutBandLoss, 0);
        EXPECT_LE(r.OutBandLoss, 100);
        EXPECT_GE(r.OutBandRtt, 0);
        EXPECT_GT(r.RxBytes, 0);
        EXPECT_GT(r.TxBytes, 0);
    }
    for (size_t i = 1; i < records.size(); ++i)
        EXPECT_GE(records[i].TxBytes, records[i - 1].TxBytes);
    EXPECT_GE(sim->counters().probesReflected.load(), 10u);
    // The stop ends the health check promptly: no record after it.
    const auto begin = Clock::now();
    run.plane->turnOff();
    EXPECT_LT(Clock::now() - begin, 5s);
    const auto count = run.records().size();
    EXPECT_TRUE(eventually([] { return testing::threadsNamed("healthCheck") == 0; }));
    EXPECT_EQ(run.records().size(), count);
}

TEST(HealthCheck, UnansweredProbesGiveTotalLossAndANewOnlineMessage) {
    auto sim = startSim();
    HelperPlane run;
    run.setParameters(startParameters(sim->port()));
    ASSERT_EQ(run.plane->turnOn(openPipeFd()), code::Success);
    const auto online = sim->counters().online.load();
    sim::Faults faults;
    faults.badTag = true;  // reflected probes no longer open
    sim->setFaults(faults);
    ASSERT_TRUE(eventually(
        [&] {
            const auto records = run.records();
            return records.size() >= 3 && records.back().InBandLoss == 100;
        },
        20s));
    const auto last = run.records().back();
    EXPECT_EQ(last.InBandRtt, 0);
    EXPECT_TRUE(eventually([&] { return sim->counters().online.load() > online; }));
}

// A device that closes by itself (its tun reads fail) ends its health check
// and tells the helper once; the helper's stop afterwards is no news.
TEST(HealthCheck, ADeviceClosingByItselfEndsItsHealthCheckAndIsReported) {
    auto sim = startSim();
    std::atomic<int> downs{0};
    auto settings = fastStart();
    settings.onDeviceClosed = [&downs](deviceCloseCause cause) {
        EXPECT_EQ(cause, deviceCloseCause::tunFailed);
        ++downs;
    };
    HelperPlane run(settings);
    run.setParameters(startParameters(sim->port()));
    ASSERT_EQ(run.plane->turnOn(openPipeFd()), code::Success);
    ASSERT_TRUE(eventually([&] { return !run.records().empty(); }, 15s));
    run.tracked->failReads = true;
    run.memory->inject(ipv4Packet(60, "10.0.0.2", "10.9.9.9"));  // wakes the reader
    ASSERT_TRUE(eventually([&] { return downs.load() == 1; }, 5s));
    EXPECT_FALSE(run.plane->running());
    const auto count = run.records().size();
    EXPECT_TRUE(eventually([] { return testing::threadsNamed("healthCheck") == 0; }))
        << "the health check outlived its device";
    EXPECT_EQ(run.records().size(), count);
    run.plane->turnOff();
    EXPECT_TRUE(eventually([] { return testing::threadsNamed("tunnelDown") == 0; }));
    EXPECT_EQ(downs.load(), 1);
}

// Sealing counters that run out (a floor four below 2^64-1: the probes use them
// up) close the device, and the helper hears why.
TEST(HealthCheck, SpentSealingCountersCloseTheDeviceAndSaySo) {
    auto sim = startSim();
    testing::TempDir floorDir;
    const std::string floor = floorDir.write("nonce-floor", "18446744073709551611\n");
    std::atomic<int> spent{0}, other{0};
    auto settings = fastStart();
    settings.device.counters = std::make_shared<counterReservation>(floor, 4);
    settings.onDeviceClosed = [&](deviceCloseCause cause) {
        ++(cause == deviceCloseCause::countersSpent ? spent : other);
    };
    HelperPlane run(settings);
    run.setParameters(startParameters(sim->port()));
    ASSERT_EQ(run.plane->turnOn(openPipeFd()), code::Success);
    ASSERT_TRUE(eventually([&] { return spent.load() == 1; }, 15s));
    EXPECT_FALSE(run.plane->running());
    EXPECT_TRUE(eventually([&] { return sim->counters().probesReflected.load() == 4u; }))
        << "one probe per counter, no more: " << sim->counters().probesReflected.load();
    run.plane->turnOff();
    EXPECT_TRUE(eventually([] { return testing::threadsNamed("tunnelDown") == 0; }));
    EXPECT_EQ(other.load(), 0);
}

TEST(HealthCheck, InBandAndOutBandFiguresCondenseAsDocumented) {
    EXPECT_EQ(condenseInBand(3, 90, 5).Loss, 40);
    EXPECT_EQ(condenseInBand(3, 90, 5).Rtt, 30);
    EXPECT_EQ(condenseInBand(0, 0, 5).Loss, 100);
    EXPECT_EQ(condenseInBand(0, 0, 5).Rtt, 0);
    EXPECT_EQ(condenseInBand(5, 50, 5).Loss, 0);
    EXPECT_EQ(condenseInBand(6, 60, 5).Loss, 100) << "a repeated reply";
    EXPECT_EQ(parseOutBandLoss("40%"), 40);
    EXPECT_EQ(parseOutBandLoss("100%"), 100);
    EXPECT_EQ(parseOutBandLoss("33.9%"), 33);
    EXPECT_EQ(parseOutBandLoss("%"), 0);
    EXPECT_EQ(parseOutBandLoss(""), 0);
    EXPECT_EQ(parseOutBandLoss("nan%"), 0);
    EXPECT_EQ(parseOutBandLoss("lots%"), 0);
}

}  // namespace
}  // namespace mirel::test
