// VelmoraTunnel for real, inside a network namespace made by the test, started
// through the tunnel manager as the desktop program starts it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "extension/stop_reason.h"
#include "mirel/base/signal.h"
#include "mirel/base/unique_fd.h"
#include "mirel/base/util.h"
#include "mirel/ipc/loopback_socket.h"
#include "mirel/model/ipc_frame.h"
#include "mirel/model/tunnel_info.h"
#include "platform/dns/dns_request_line.h"
#include "platform/tunnel/tunnel_manager.h"
#include "platform/tunnel/tunnel_network_settings.h"
#include "platform/tunnel/tunnel_status_line.h"
#include "tests/support/abstract_name_holder.h"
#include "tests/support/control_characters.h"
#include "tests/support/eventually.h"
#include "tests/support/namespace_resolv_conf.h"
#include "tests/support/netns.h"
#include "tests/support/packet_tap.h"
#include "tests/support/road_run.h"
#include "tests/support/unaccepting_listener.h"
#include "tools/access_server_sim/access_server_sim.h"

namespace mirel::platform {
namespace {

using namespace std::chrono_literals;
using test::NetNamespace;

class HelperNetns : public ::testing::Test {
  protected:
    void SetUp() override {
        MIREL_REQUIRE_ROOT();
        client_ = std::make_unique<NetNamespace>();
        gateway_ = std::make_unique<NetNamespace>();
        test::connectVeth(*client_, "10.199.50.2/24", *gateway_, "10.199.50.1/24", "veth-cl",
                          "veth-gw");
        logDir_ = ::testing::TempDir() + "velmora-helper-log-" + std::to_string(::getpid());
    }
    void TearDown() override {
        if (!logDir_.empty())
            test::runProgram({"rm", "-rf", logDir_});
    }

    std::unique_ptr<TunnelManager> manager(const std::vector<std::string>& extraArgs = {}) {
        TunnelManagerOptions options;
        options.command = {"ip",           "netns",     "exec", client_->name(),
                           VELMORA_TUNNEL, "--log-dir", logDir_};
        options.command.insert(options.command.end(), extraArgs.begin(), extraArgs.end());
        options.stopTimeout = 15s;
        options.observer = [this](const TunnelEvent& e) {
            std::lock_guard lock(mutex_);
            events_.push_back(e);
        };
        return createTunnelManager(options);
    }

    std::vector<TunnelEvent> events(TunnelEvent::Kind kind) {
        std::lock_guard lock(mutex_);
        std::vector<TunnelEvent> out;
        for (const auto& e : events_)
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }

    bool deviceExists() {
        for (const auto& link : client_->ipJson({"link", "show"}))
            if (link.value("ifname", "").rfind("velmora", 0) == 0)
                return true;
        return false;
    }
    bool routeTo(const std::string& dst) { return routeProtocol(dst).has_value(); }
    // The protocol of the main-table route to `dst` as `ip` names it, if there is one.
    std::optional<std::string> routeProtocol(const std::string& dst) {
        for (const auto& route : client_->ipJson({"route", "show"}))
            if (route.value("dst", "") == dst)
                return route.value("protocol", "");
        return std::nullopt;
    }
    // Waits for the helper's host route to the access server (after a link came up).
    bool hostRouteComesBack() {
        const std::optional<std::string> ours = std::to_string(kTunnelRouteProtocol);
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(50ms);
            if (routeProtocol("10.199.50.1") == ours)
                return true;
        }
        return false;
    }
    // The name of the helper's tun device, or empty.
    std::string tunnelDevice() {
        for (const auto& link : client_->ipJson({"link", "show"}))
            if (link.value("ifname", "").rfind("velmora", 0) == 0)
                return link.value("ifname", "");
        return {};
    }
    // The priorities of the client's routing rules that carry the helper's protocol.
    std::vector<int> markedRules() {
        std::vector<int> found;
        for (const auto& rule : client_->ipJson({"rule", "show"}))
            if (rule.value("protocol", "") == std::to_string(kTunnelRouteProtocol))
                found.push_back(rule.value("priority", -1));
        return found;
    }
    std::size_t routesInTable(std::uint32_t table) {
        return client_->ipJson({"route", "show", "table", std::to_string(table)}).size();
    }
    // The VelmoraTunnel process the driver started, or -1.
    static pid_t helperOf(pid_t driver) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string pid, comm, state;
            pid_t parent = 0;
            if (stat >> pid >> comm >> state >> parent && parent == driver &&
                comm == "(VelmoraTunnel)")
                return static_cast<pid_t>(std::stoi(pid));
        }
        return -1;
    }

    // Writes `text` to the standard input of the helper that `driver` started, as
    // any member of the helper's group may, through the helper's own pipe.
    static ::testing::AssertionResult writeToHelperInput(pid_t driver, const std::string& text) {
        const pid_t helper = helperOf(driver);
        if (helper <= 0)
            return ::testing::AssertionFailure() << "no helper process";
        const UniqueFd input(
            ::open(("/proc/" + std::to_string(helper) + "/fd/0").c_str(), O_WRONLY | O_CLOEXEC));
        if (!input)
            return ::testing::AssertionFailure() << "cannot open the helper's input";
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(input.get(), text.data() + done, text.size() - done);
            if (n <= 0)
                return ::testing::AssertionFailure() << "the helper's input closed";
            done += static_cast<std::size_t>(n);
        }
        return ::testing::AssertionSuccess();
    }

    // The desktop agent's log of a road run.
    static std::string desktopAgentLog(test::RoadRun& road) {
        std::ifstream in(road.workDir() + "/desktop/agent.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static std::string reply(const std::string& extraChange = "") {
        return std::string(
                   R"({"code": 200, "message": "Success", "extra": {"serverIp": "10.199.50.1",
            "serverPort": "7000", "tunnelIp": "10.199.100.2/24", "routeEntries": ["10.199.60.0/24"],
            "localPort": 27428)") +
               extraChange + R"(, "linkToken": "f00d"}})";
    }

    std::unique_ptr<NetNamespace> client_, gateway_;
    std::string logDir_;
    std::mutex mutex_;
    std::vector<TunnelEvent> events_;
};

TEST_F(HelperNetns, MalformedOptionsChangeNothing) {
    for (const std::string change :
         {R"(, "tunnelIp": "10.199.100.2/33")", R"(, "routeEntries": [])"}) {
        events_.clear();
        auto m = manager();
        ASSERT_EQ(m->start(reply(change)), "");
        ASSERT_TRUE(m->waitForExit(20s));
        ASSERT_EQ(events(TunnelEvent::Kind::Failed).size(), 1u) << change;
        EXPECT_NE(events(TunnelEvent::Kind::Failed)[0].text.find("bad start options"),
                  std::string::npos);
        EXPECT_TRUE(
            events(TunnelEvent::Kind::ProcessStatus).empty());  // no status on the exception path
        EXPECT_EQ(events(TunnelEvent::Kind::Exited).at(0).code, 2);
        EXPECT_FALSE(deviceExists());
    }
}

// Anything after the start options on their line refuses them as a NUL inside
// them does: the complete options before it never start a tunnel.
TEST_F(HelperNetns, TextAfterTheOptionsOnTheirLineRefusesTheStart) {
    using namespace std::string_literals;
    for (const std::string& options :
         {reply() + "\0"s, reply() + " x", reply() + reply(), reply() + " \t\x1b[2J"}) {
        events_.clear();
        auto m = manager();
        ASSERT_EQ(m->start(options), "");
        ASSERT_TRUE(m->waitForExit(20s)) << options;
        const auto failed = events(TunnelEvent::Kind::Failed);
        ASSERT_EQ(failed.size(), 1u) << options;
        EXPECT_EQ(failed[0].text.rfind("bad start options: ", 0), 0u) << failed[0].text;
        EXPECT_TRUE(events(TunnelEvent::Kind::ProcessStatus).empty()) << options;
        EXPECT_EQ(events(TunnelEvent::Kind::Exited).at(0).code, 2) << options;
        EXPECT_FALSE(deviceExists()) << options;
    }
}

// Routes inside loopback, multicast or the reserved ranges, and tunnel
// addresses the helper cannot use, are refused before the device exists;
// nothing is installed. The tunnel address of length 0 once failed in netlink
// after the device was made, the access server's own address only some
// seconds into the start.
TEST_F(HelperNetns, RoutesAndTunnelAddressesTheHelperCannotUseAreRefused) {
    const std::pair<std::string, std::string> cases[] = {
        {R"(, "routeEntries": ["10.199.60.0/24", "127.0.0.0/8"])", "no tunnel carries"},
        {R"(, "routeEntries": ["224.0.0.0/4"])", "no tunnel carries"},
        {R"(, "routeEntries": ["255.255.255.255/32"])", "no tunnel carries"},
        {R"(, "tunnelIp": "127.0.0.1/8")", "no tunnel carries"},
        {R"(, "tunnelIp": "10.199.100.2/0")", "tunnel address: prefix length 0 cannot be set"},
        {R"(, "tunnelIp": "10.199.50.1/32")",
         "tunnel address: 10.199.50.1 is the access server's own address"},
    };
    for (const auto& [change, said] : cases) {
        events_.clear();
        auto m = manager();
        ASSERT_EQ(m->start(reply(change)), "");
        ASSERT_TRUE(m->waitForExit(20s)) << change;
        const auto failed = events(TunnelEvent::Kind::Failed);
        ASSERT_EQ(failed.size(), 1u) << change;
        EXPECT_NE(failed[0].text.find(said), std::string::npos) << failed[0].text;
        EXPECT_TRUE(events(TunnelEvent::Kind::ProcessStatus).empty()) << change;
        EXPECT_EQ(events(TunnelEvent::Kind::Exited).at(0).code, 1) << change;
        EXPECT_FALSE(deviceExists()) << change;
        EXPECT_TRUE(client_->ipJson({"route", "show", "proto", "118"}).empty()) << change;
    }
}

// What the agent keeps of the controller's pushes, the helper can use: a pushed
// multicast route beside good ones is left out (with a log line) and the
// tunnel starts with the good ones, where the helper once refused the whole start.
TEST_F(HelperNetns, APushedRouteNoTunnelCarriesIsLeftOutAndTheTunnelStarts) {
    test::RoadOptions options;
    options.routes = {"10.199.60.0/24", "224.0.0.0/4", "10.199.70.0/24"};
    options.logUploadPeriodMs = 3600000;  // agent.log keeps its lines for the check
    test::RoadRun road(*client_, *gateway_, options);
    road.startDriver();
    ASSERT_TRUE(road.waitForLine("driver: tunnel connected", 40s)) << road.transcript();
    const std::string agentLog = desktopAgentLog(road);
    EXPECT_NE(agentLog.find("Agent: route \"224.0.0.0/4\" from the controller left out -- "
                            "224.0.0.0/4 lies in multicast 224.0.0.0/4"),
              std::string::npos)
        << agentLog;
    const auto load = road.waitForLine("driver: LoadVPN -> ", 1s);
    ASSERT_TRUE(load);
    EXPECT_NE(load->find(R"("routeEntries":["10.199.60.0/24","10.199.70.0/24",)"),
              std::string::npos)
        << *load;
    EXPECT_TRUE(routeTo("10.199.60.0/24"));
    EXPECT_TRUE(routeTo("10.199.70.0/24"));
    EXPECT_FALSE(routeTo("224.0.0.0/4"));
    road.sendLine("stop");
    EXPECT_EQ(road.waitExit(20s), std::optional<int>(0)) << road.transcript();
}

// A push longer than the helper takes (its start options and the tunnel
// parameters on the loopback link are bounded at 1 MiB each) is cut to the
// first routes, with one log line: the tunnel starts with those.
TEST_F(HelperNetns, APushTooLongForTheHelperIsCutAndTheTunnelStarts) {
    test::RoadOptions options;
    options.logUploadPeriodMs = 3600000;
    for (int third = 0; third < 240; ++third)
        for (int fourth = 0; fourth < 256; ++fourth)
            options.routes.push_back("10.200." + std::to_string(third) + "." +
                                     std::to_string(fourth) + "/32");
    const std::size_t beyond = options.routes.size() - 10000;  // the first is 10.199.60.0/24
    test::RoadRun road(*client_, *gateway_, options);
    road.startDriver();
    ASSERT_TRUE(road.waitForLine("driver: tunnel connected", 90s)) << road.transcript();
    EXPECT_TRUE(routeTo("10.199.60.0/24"));
    EXPECT_TRUE(routeTo("10.200.39.14"));  // the 10000th
    EXPECT_FALSE(routeTo("10.200.39.15"));
    const std::string agentLog = desktopAgentLog(road);
    EXPECT_NE(agentLog.find("Agent: " + std::to_string(beyond) +
                            " route entries from the controller beyond the first 10000 left out"),
              std::string::npos);
    road.sendLine("stop");
    EXPECT_EQ(road.waitExit(60s), std::optional<int>(0)) << road.transcript();
}

// A tunnel endpoint the helper cannot use fails the configuration load with the
// code of a misconfigured service, 561, before any helper starts, with a line
// naming the address: an IPv4-mapped access server, where the helper once
// exited with "bad start options"; a tunnel address equal to the access
// server's, where the start once failed late with 56 (the server made local);
// a tunnel address with a prefix length, where the helper once exited 1
// failing to set it.
TEST_F(HelperNetns, AnAddressTheHelperCannotUseFailsTheLoad) {
    const struct {
        std::string sourceIp, destIp, logged;
    } cases[] = {
        {"10.8.0.2", "::ffff:10.0.0.2", "destIp \"::ffff:10.0.0.2\" cannot be the access server"},
        {test::kRoadServerIp, test::kRoadServerIp,
         "sourceIp \"10.199.50.1\" cannot be the tunnel address: 10.199.50.1 is the access "
         "server's own address"},
        {"10.233.1.2/0", test::kRoadServerIp,
         "sourceIp \"10.233.1.2/0\" cannot be the tunnel address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sourceIp + " to " + c.destIp);
        test::RoadOptions options;
        options.adjustConversation = [&c](sim::ConversationScript& script) {
            script.tunnel.sourceIp = c.sourceIp;
            script.tunnel.destIp = c.destIp;
        };
        options.logUploadPeriodMs = 3600000;
        test::RoadRun road(*client_, *gateway_, options);
        road.startDriver();
        const auto load = road.waitForLine("driver: LoadVPN -> ", 40s);
        ASSERT_TRUE(load) << road.transcript();
        EXPECT_NE(load->find(R"("code":561)"), std::string::npos) << *load;
        EXPECT_EQ(road.waitExit(20s), std::optional<int>(4)) << road.transcript();
        const std::string agentLog = desktopAgentLog(road);
        EXPECT_NE(agentLog.find("Agent: SetZantiVpnConfigRequest refused -- " + c.logged),
                  std::string::npos)
            << agentLog;
        EXPECT_FALSE(road.waitForLine("driver: starting the tunnel helper", 0s))
            << road.transcript();
        EXPECT_FALSE(deviceExists());
    }
}

// Without the desktop agent's tunnel parameters the tunnel start fails with 57
// (incomplete parameters): the helper reports that code, then removes what it made.
TEST_F(HelperNetns, FailedStartReportsAndRemovesDeviceAndRoutes) {
    auto m = manager();
    ASSERT_EQ(m->start(reply()), "");
    bool sawDevice = false;
    for (int i = 0; i < 200 && !sawDevice && !m->waitForExit(0ms); ++i) {
        sawDevice = deviceExists() && routeTo("10.199.60.0/24") && routeTo("10.199.50.1");
        if (!sawDevice)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(sawDevice) << "device, included route and host route while starting";
    ASSERT_TRUE(m->waitForExit(30s));
    const auto statuses = events(TunnelEvent::Kind::ProcessStatus);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].code, 57);
    EXPECT_EQ(events(TunnelEvent::Kind::Failed).size(), 1u);
    EXPECT_EQ(events(TunnelEvent::Kind::Exited).at(0).code, 1);
    EXPECT_EQ(m->status(), TunnelStatus::Disconnected);
    EXPECT_FALSE(deviceExists());
    EXPECT_FALSE(routeTo("10.199.60.0/24"));
    EXPECT_FALSE(routeTo("10.199.50.1"));
    struct stat st {};
    ASSERT_EQ(::stat(logDir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(::access((logDir_ + "/agent.log").c_str(), F_OK), 0);
}

// The desktop agent's end of the loopback link inside the client's namespace,
// played by hand: it admits the helper, reads nothing more of what it sends,
// and sends the tunnel parameters only when the test says so (late, as on a
// loaded machine, or never).
class lateParametersPeer {
  public:
    explicit lateParametersPeer(const test::NetNamespace& ns) {
        std::string error;
        ns.runInside([&] { listener_ = listenLoopback(0, error); });
        EXPECT_TRUE(listener_) << error;
        port_ = localPortOf(listener_.get());
        thread_ = std::thread([this] { serve(); });
    }
    ~lateParametersPeer() {
        stop_.close();
        thread_.join();
    }
    int port() const { return port_; }
    // Sends `info` to the helper once it has connected.
    void sendParameters(const tunnelInfo& info) {
        std::lock_guard lock(mutex_);
        parameters_ = info.toJson();
        ready_.notify_all();
    }

  private:
    void serve() {
        std::string error;
        UniqueFd peer;
        if (acceptOne(listener_.get(), &stop_, peer, error) != ioStatus::Ok)
            return;
        std::unique_lock lock(mutex_);
        while (parameters_.empty() && !stop_.closed()) ready_.wait_for(lock, 50ms);
        if (!parameters_.empty())
            writeAll(peer.get(), encodeIpcFrame(ipcTypeTunnelInfo, parameters_), &stop_, error);
        lock.unlock();
        stop_.wait_for(std::chrono::hours(1));  // the connection stays open, unread
    }

    UniqueFd listener_;
    int port_ = 0;
    Signal stop_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::string parameters_;
    std::thread thread_;
};

// A stop during the start's wait for tunnel parameters that come late or
// never ends the start at once: the stop line a member writes, and the
// desktop program's Stop through its tunnel manager (which writes a stop line
// and sends SIGTERM only after its bound, longer than the test here). The
// helper answers 56 and then the stop's reason, exits with 1 after removing
// what it made, and no tunnel comes up, also when the parameters arrive after
// the Stop. The line once stayed unread until the start had waited it out: 57
// when no parameters came, and a tunnel up and only then down when they did.
// The first case is the proof that the setup brings a tunnel up with
// parameters that come that late.
TEST_F(HelperNetns, AStopDuringTheWaitForParametersEndsTheStartAndNoTunnelComesUp) {
    enum class Stop { None, Line, DesktopStop };
    const struct {
        const char* name;
        Stop stop;
        bool parameters;  // sent after the stop (at the same point without one)
        std::vector<int> statuses;
    } cases[] = {
        {"parameters that come late, no stop", Stop::None, true, {20}},
        {"a stop line, parameters that never come", Stop::Line, false, {56, 3}},
        {"the desktop's Stop, parameters that never come", Stop::DesktopStop, false, {56, 1}},
        {"the desktop's Stop, parameters that come after it", Stop::DesktopStop, true, {56, 1}},
    };
    sim::AccessServerSim::Options serverOptions;
    tunnelInfo parameters;
    parameters.ZantivpnId = 0x123456;
    parameters.TunnelKeyIndex = 1;
    parameters.ZantivpnKey = "0123456789abcdef";
    parameters.TunnelKeys[1] = std::string(32, 'k');
    parameters.ServerIp = "10.199.50.1";
    parameters.ServerPort = "7000";
    parameters.RouteEntries = std::vector<std::string>{"10.199.60.0/24"};
    parameters.TunnelIp = "10.199.100.2/24";
    parameters.TunnelPort = "0";
    serverOptions.params = parameters;
    serverOptions.listenAddress = "10.199.50.1";
    serverOptions.port = 7000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex_);
            events_.clear();
        }
        std::unique_ptr<sim::AccessServerSim> server;
        gateway_->runInside(
            [&] { server = std::make_unique<sim::AccessServerSim>(serverOptions); });
        lateParametersPeer desktopAgent(*client_);
        auto m = manager();
        std::string options = reply();
        options.replace(options.find("27428"), 5, std::to_string(desktopAgent.port()));
        ASSERT_EQ(m->start(options), "");
        // The device comes before StartVPN; its pause of 1 s follows, then the wait.
        ASSERT_TRUE(
            mirel::testing::eventually([&] { return deviceExists() || m->waitForExit(0ms); }, 20s));
        std::this_thread::sleep_for(1500ms);
        ASSERT_FALSE(m->waitForExit(0ms)) << "the start ended by itself";
        std::thread desktopStop;
        if (c.stop == Stop::Line)
            ASSERT_TRUE(writeToHelperInput(::getpid(), "stop 3\n"));
        else if (c.stop == Stop::DesktopStop)
            desktopStop = std::thread([&] { m->stop(1); });
        if (c.parameters) {
            // Well after the stop: the stop alone decides, not a race with the parameters.
            if (c.stop != Stop::None)
                std::this_thread::sleep_for(1500ms);
            desktopAgent.sendParameters(parameters);
        }
        const bool exited = c.stop == Stop::None ? m->waitForStatus(TunnelStatus::Connected, 20s)
                                                 : m->waitForExit(20s);
        if (desktopStop.joinable())
            desktopStop.join();
        EXPECT_TRUE(exited);
        std::vector<int> statuses;
        for (const auto& e : events(TunnelEvent::Kind::ProcessStatus)) statuses.push_back(e.code);
        EXPECT_EQ(statuses, c.statuses);
        if (c.stop == Stop::None) {
            m->stop(1);
            continue;
        }
        EXPECT_EQ(events(TunnelEvent::Kind::Exited).at(0).code, 1);
        for (const auto& e : events(TunnelEvent::Kind::StatusChanged))
            EXPECT_NE(e.status, TunnelStatus::Connected);
        EXPECT_EQ(server->counters().online.load(), 0u) << "the tunnel came up";
        EXPECT_FALSE(deviceExists());
        EXPECT_FALSE(routeTo("10.199.60.0/24"));
        EXPECT_FALSE(routeTo("10.199.50.1"));
    }
}

// A start that fails with a link peer that takes nothing (none listens at
// the desktop agent's port) tells the desktop program as soon as it fails:
// its reports no longer wait for a link that cannot write them. The failed
// server and the status 57 once waited about 3 s each before the status line,
// and the helper ended 12 s after the start, not 6.
TEST_F(HelperNetns, AFailedStartReachesTheDesktopWhenItFails) {
    auto m = manager();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(m->start(reply()), "");
    ASSERT_TRUE(m->waitForExit(30s));
    // The start's own waits take 6 s (a pause of 1 s, 5 s for parameters); the
    // bound leaves the rest to a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 11s);
    std::vector<int> statuses;
    for (const auto& e : events(TunnelEvent::Kind::ProcessStatus)) statuses.push_back(e.code);
    EXPECT_EQ(statuses, std::vector<int>{57});
    EXPECT_EQ(events(TunnelEvent::Kind::Exited).at(0).code, 1);
}

// A desktop side whose listener takes no connection (its queue is full, as
// when its program hangs): the helper's link never connects. A stop during the
// start, the desktop's Stop or a stop line, is answered at once all the same,
// and a start that fails without one tells its 57 as soon as it fails. The
// server the failed start reported, and each report of a stopping helper,
// once waited the link's whole send wait (3 s), and the link's end waited 2 s
// more for its connection attempt: the helper ended 5 s after the stop.
TEST_F(HelperNetns, ALinkThatNeverConnectsHoldsUpNoAnswer) {
    enum class Stop { None, Line, DesktopStop };
    const struct {
        const char* name;
        Stop stop;
        std::vector<int> statuses;
    } cases[] = {
        {"the desktop's Stop", Stop::DesktopStop, {56, 1}},
        {"a stop line", Stop::Line, {56, 4}},
        {"no stop, no parameters", Stop::None, {57}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex_);
            events_.clear();
        }
        std::optional<mirel::testing::UnacceptingListener> listener;
        client_->runInside([&] { listener.emplace(); });
        const int port = listener->port();
        ASSERT_GT(port, 0);
        auto m = manager();
        std::string options = reply();
        options.replace(options.find("27428"), 5, std::to_string(port));
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(m->start(options), "");
        if (c.stop == Stop::None) {
            ASSERT_TRUE(mirel::testing::eventually(
                [&] { return !events(TunnelEvent::Kind::ProcessStatus).empty(); }, 30s));
            // The start's own waits take 6 s (a pause of 1 s, 5 s for
            // parameters); the report once added 3 s. The rest is for a loaded machine.
            EXPECT_LT(std::chrono::steady_clock::now() - started, 8500ms);
            ASSERT_TRUE(m->waitForExit(30s));
        } else {
            // Within the wait for parameters.
            ASSERT_TRUE(mirel::testing::eventually(
                [&] { return deviceExists() || m->waitForExit(0ms); }, 20s));
            std::this_thread::sleep_for(1500ms);
            ASSERT_FALSE(m->waitForExit(0ms)) << "the start ended by itself";
            const auto stopped = std::chrono::steady_clock::now();
            if (c.stop == Stop::Line)
                ASSERT_TRUE(writeToHelperInput(::getpid(), "stop 4\n"));
            else
                m->stop(1);
            ASSERT_TRUE(m->waitForExit(20s));
            // At once, with all the room a loaded machine needs: below the send wait alone.
            EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2500ms);
        }
        std::vector<int> statuses;
        for (const auto& e : events(TunnelEvent::Kind::ProcessStatus)) statuses.push_back(e.code);
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(events(TunnelEvent::Kind::Exited).at(0).code, 1);
        EXPECT_FALSE(deviceExists());
        EXPECT_FALSE(routeTo("10.199.60.0/24"));
    }
}

// A log folder that a member names with an escape and a line break (as the
// argument or the variable) never reaches a log line raw: with options that
// would start, the helper refuses the folder with a failed line, before its
// core could say that it cannot open a log file there, and makes nothing.
TEST_F(HelperNetns, ALogFolderHoldingControlCharactersNeverReachesALogLine) {
    std::filesystem::create_directories(logDir_);
    std::ofstream(logDir_ + "/file") << "no folder can be made under a file\n";
    const std::string forged = logDir_ + "/file/\x1b[2J\nVelmoraTunnel[1]: up\xc2\x85x";
    const std::string errors = logDir_ + "/stderr";
    for (const bool argument : {true, false}) {
        SCOPED_TRACE(argument ? "--log-dir" : "VELMORA_TUNNEL_LOG_DIR");
        // Standard output alone comes back; standard error goes to a file.
        const auto run = client_->exec(
            {"env", "VELMORA_TUNNEL_LOG_DIR=" + std::string(argument ? "" : forged), "sh", "-c",
             argument ? "printf '%s\\n' \"$1\" | \"$0\" --log-dir \"$2\" 2>\"$3\""
                      : "printf '%s\\n' \"$1\" | \"$0\" 2>\"$3\"",
             VELMORA_TUNNEL, reply(), forged, errors});
        EXPECT_EQ(run.status, 2) << run.output;
        const auto line = TunnelStatusLine::parse(run.output.substr(0, run.output.find('\n')));
        ASSERT_TRUE(line) << run.output;
        EXPECT_EQ(line->kind, TunnelStatusLine::Kind::Failed);
        EXPECT_EQ(line->text.rfind("the log directory", 0), 0u) << line->text;
        const std::string logged = test::readWholeFile(errors);
        for (const std::string& text : {logged, run.output})
            EXPECT_FALSE(test::holdsControlCharacter(text, true)) << text;
        EXPECT_FALSE(deviceExists());
    }
}

// The running-tunnel cases play the whole road: the headless driver (desktop
// program) starts the helper after sign-in and configuration load against the
// simulators (tests/support/road_run.h).
TEST_F(HelperNetns, StopRemovesDeviceAndRoutesAfterARunningTunnel) {
    test::RoadRun road(*client_, *gateway_);
    road.startDriver();
    ASSERT_TRUE(road.waitForLine("driver: tunnel connected", 40s)) << road.transcript();
    EXPECT_TRUE(deviceExists());
    EXPECT_TRUE(routeTo("10.199.60.0/24"));
    EXPECT_TRUE(routeTo("10.199.50.1"));  // the host route to the access server
    road.sendLine("stop");
    EXPECT_EQ(road.waitExit(20s), std::optional<int>(0)) << road.transcript();
    EXPECT_TRUE(road.waitForLine("driver: tunnel disconnected (reason 1)", 1s))
        << road.transcript();
    EXPECT_TRUE(road.waitForLine("driver: helper exited with status 0", 1s)) << road.transcript();
    EXPECT_FALSE(deviceExists());
    EXPECT_FALSE(routeTo("10.199.60.0/24"));
    EXPECT_FALSE(routeTo("10.199.50.1"));
}

TEST_F(HelperNetns, DeviceFailureUnderARunningTunnelIsReportedAsAStop) {
    test::RoadRun road(*client_, *gateway_);
    road.startDriver();
    ASSERT_TRUE(road.waitForLine("driver: tunnel connected", 40s)) << road.transcript();
    std::string device;
    for (const auto& link : client_->ipJson({"link", "show"}))
        if (link.value("ifname", "").rfind("velmora", 0) == 0)
            device = link.value("ifname", "");
    ASSERT_FALSE(device.empty());
    client_->ip({"link", "del", device});
    const std::string stopped = "driver: tunnel disconnected (reason " +
                                std::to_string(extension::stopReasonProviderFailed) + ")";
    EXPECT_TRUE(road.waitForLine(stopped, 20s)) << road.transcript();
    EXPECT_TRUE(road.waitForLine("driver: helper exited with status 0", 10s)) << road.transcript();
    EXPECT_TRUE(road.waitForLine("driver: the tunnel went down by itself", 10s))
        << road.transcript();
    EXPECT_FALSE(routeTo("10.199.60.0/24"));
    EXPECT_FALSE(routeTo("10.199.50.1"));
}

// Nothing another account can hold keeps the tunnel from starting, while the
// running helper still keeps a second one out of its namespace.
TEST_F(HelperNetns, AnotherAccountCannotKeepTheTunnelFromStarting) {
    // Another local account (nobody) binds the abstract name the guard once was.
    test::AbstractNameHolder outsider(*client_, 65534, "velmora-tunnel-network-settings");
    ASSERT_TRUE(outsider.holds());
    test::RoadRun road(*client_, *gateway_);
    road.startDriver();
    ASSERT_TRUE(road.waitForLine("driver: tunnel connected", 40s)) << road.transcript();

    // Options that would start: bad ones are refused before the guard is asked.
    const auto second =
        client_->exec({"sh", "-c", "printf '%s\\n' \"$1\" | \"$0\" --log-dir \"$2\"",
                       VELMORA_TUNNEL, reply(), logDir_ + "-second"});
    test::runProgram({"rm", "-rf", logDir_ + "-second"});
    EXPECT_EQ(second.status, 1) << second.output;
    EXPECT_NE(second.output.find("another tunnel helper runs in this network namespace"),
              std::string::npos)
        << second.output;
    EXPECT_TRUE(deviceExists());

    road.sendLine("stop");
    EXPECT_EQ(road.waitExit(20s), std::optional<int>(0)) << road.transcript();
}

// Any member of the helper's group may write its standard input, as this test
// does through the helper's own pipe. A request line over the limit is dropped
// whole: the "stop 7" at its end stops nothing, and the next line is still read.
TEST_F(HelperNetns, AnOverlongRequestLineIsDroppedWhole) {
    test::RoadRun road(*client_, *gateway_);
    road.startDriver();
    ASSERT_TRUE(road.waitForLine("driver: tunnel connected", 40s)) << road.transcript();
    const std::string lines = std::string(8192, 'x') + "stop 7\n" + std::string(8192, 'x') +
                              "dns get resolv.conf\nstop 3\n";
    ASSERT_TRUE(writeToHelperInput(road.driverPid(), lines)) << road.transcript();
    EXPECT_TRUE(road.waitForLine("driver: tunnel disconnected (reason", 20s)) << road.transcript();
    EXPECT_TRUE(road.waitForLine("driver: tunnel disconnected (reason 3)", 1s))
        << road.transcript();
    EXPECT_FALSE(deviceExists());
}

// The desktop program's DNS backend, through the running helper: a set of
// every server the agent keeps of a pushed list, each of the longest address
// text, is applied; a longer request than the desktop program ever sends is
// answered as failed at once, where no answer came before and the asking side
// waited out its bound; the tunnel stays up either way.
TEST_F(HelperNetns, EveryDnsSetTheDesktopSendsIsAnsweredAndTheLongestApplied) {
    const test::NamespaceResolvConf resolv(*client_, "nameserver 192.0.2.1\n");
    test::RoadRun road(*client_, *gateway_);
    road.startDriver();
    ASSERT_TRUE(road.waitForLine("driver: tunnel connected", 40s)) << road.transcript();
    const auto address = [](int i) {
        char text[64];
        std::snprintf(text, sizeof text, "2001:0db8:ffff:ffff:ffff:%04x:255.255.255.255", i);
        return std::string(text);
    };
    std::string servers;
    for (std::size_t i = 0; i < kMaxDnsEntries; ++i) servers += " " + address(int(i));
    road.sendLine("dns set resolv.conf" + servers);
    ASSERT_TRUE(road.waitForLine("driver: DNS set on resolv.conf -> ", 20s)) << road.transcript();
    EXPECT_TRUE(road.waitForLine("driver: DNS set on resolv.conf -> ok", 0s)) << road.transcript();
    std::string expected;
    for (std::size_t i = 0; i < kMaxDnsEntries; ++i)
        expected += "nameserver " + address(int(i)) + "\n";
    const std::string file = resolv.contents();
    EXPECT_EQ(file, expected);

    for (std::size_t i = kMaxDnsEntries; servers.size() <= kMaxDnsRequestLineBytes; ++i)
        servers += " " + address(int(i));
    road.sendLine("dns set resolv.conf" + servers);
    const auto answered = road.waitForLine("driver: DNS set on resolv.conf -> ", 20s, 2);
    ASSERT_TRUE(answered) << road.transcript();
    EXPECT_NE(answered->find("-> the request of " + std::to_string(servers.size() + 19) +
                             " bytes is longer than the tunnel helper takes (at most " +
                             std::to_string(kMaxDnsRequestLineBytes) + ")"),
              std::string::npos)
        << *answered;
    EXPECT_EQ(resolv.contents(), file);
    EXPECT_FALSE(road.waitForLine("driver: tunnel disconnected", 0s)) << road.transcript();

    road.sendLine("stop");
    EXPECT_EQ(road.waitExit(20s), std::optional<int>(0)) << road.transcript();
    EXPECT_EQ(resolv.contents(), "nameserver 192.0.2.1\n");
}

// A member who floods the helper's input with lines it refuses floods no log:
// a few reach it, the others come as one count when the tunnel stops.
TEST_F(HelperNetns, RefusedRequestLinesAreCountedNotAllLogged) {
    test::RoadRun road(*client_, *gateway_);
    road.startDriver();
    ASSERT_TRUE(road.waitForLine("driver: tunnel connected", 40s)) << road.transcript();
    // Malformed DNS requests are refused lines too (each also gets its answer).
    std::string lines;
    for (int i = 0; i < 1000; ++i)
        lines += (i % 200 == 0 ? "dns frobnicate " : "halt ") + std::to_string(i) + "\n";
    lines += "stop 3\n";
    ASSERT_TRUE(writeToHelperInput(road.driverPid(), lines)) << road.transcript();
    EXPECT_TRUE(road.waitForLine("driver: tunnel disconnected (reason 3)", 20s))
        << road.transcript();
    EXPECT_TRUE(road.waitForLine("driver: helper exited with status 0", 10s)) << road.transcript();
    const std::string log = road.logTail();
    std::size_t logged = 0;
    for (const char* refused : {"ignoring request", "DNS: refused request"})
        for (auto at = log.find(refused); at != std::string::npos; at = log.find(refused, at + 1))
            ++logged;
    EXPECT_EQ(logged, 10u) << log;
    EXPECT_NE(log.find("990 more refused input lines not logged"), std::string::npos) << log;
}

// Sealing counters that run out under a running tunnel stop it with its own
// stop reason before one could repeat: a floor planted four below 2^64-1 leaves
// four counters, which the health check's probes use up.
TEST_F(HelperNetns, SpentSealingCountersStopTheTunnel) {
    test::RoadRun road(*client_, *gateway_);
    std::ofstream(road.workDir() + "/helper-log/nonce-floor") << "18446744073709551611\n";
    road.startDriver();
    ASSERT_TRUE(road.waitForLine("driver: tunnel connected", 40s)) << road.transcript();
    const std::string stopped = "driver: tunnel disconnected (reason " +
                                std::to_string(extension::stopReasonCountersSpent) + ")";
    EXPECT_TRUE(road.waitForLine(stopped, 30s)) << road.transcript();
    EXPECT_TRUE(road.waitForLine("driver: helper exited with status 0", 10s)) << road.transcript();
    EXPECT_FALSE(deviceExists());
    EXPECT_FALSE(routeTo("10.199.60.0/24"));
    EXPECT_TRUE(markedRules().empty());
}

// A floor file that is not what the helper wrote refuses the start (code 52)
// and stays as it was: it may have held any counter.
TEST_F(HelperNetns, DamagedFloorRefusesTheStart) {
    test::RoadRun road(*client_, *gateway_);
    const std::string floor = road.workDir() + "/helper-log/nonce-floor";
    std::ofstream(floor) << "1234567890123456789\n7";
    road.startDriver();
    EXPECT_TRUE(road.waitForLine("driver: helper reported process status 52", 40s))
        << road.transcript();
    EXPECT_TRUE(road.waitForLine("driver: helper exited with status 1", 20s)) << road.transcript();
    std::ifstream in(floor, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1234567890123456789\n7");
    EXPECT_FALSE(deviceExists());
}

// A fixed --device-name that names an existing device is refused: the helper
// never configures or deletes a device it did not create.
TEST_F(HelperNetns, ExistingDeviceIsNeverTakenOver) {
    client_->ip({"tuntap", "add", "dev", "velmora-keep", "mode", "tun"});
    auto m = manager({"--device-name", "velmora-keep"});
    ASSERT_EQ(m->start(reply()), "");
    ASSERT_TRUE(m->waitForExit(20s));
    ASSERT_EQ(events(TunnelEvent::Kind::Failed).size(), 1u);
    EXPECT_NE(events(TunnelEvent::Kind::Failed)[0].text.find("exists already"), std::string::npos)
        << events(TunnelEvent::Kind::Failed)[0].text;
    bool kept = false;
    for (const auto& link : client_->ipJson({"link", "show"}))
        kept = kept || link.value("ifname", "") == "velmora-keep";
    EXPECT_TRUE(kept) << "the existing device was deleted";
}

// A stop signal while the start waits for the gateway's ok ends the helper at
// once (not when the wait runs out), and what the start made is removed.
TEST_F(HelperNetns, SignalDuringTheStartEndsItPromptly) {
    test::RoadOptions options;
    options.accessServerFaults.noOk = true;
    options.onlineWaitMs = 30000;
    test::RoadRun road(*client_, *gateway_, options);
    road.startDriver();
    ASSERT_TRUE(road.waitForLine("driver: starting the tunnel helper", 40s)) << road.transcript();
    pid_t helper = -1;
    for (int i = 0; i < 400 && (helper < 0 || !deviceExists() || !routeTo("10.199.50.1")); ++i) {
        std::this_thread::sleep_for(25ms);
        if (helper < 0)
            helper = helperOf(road.driverPid());
    }
    ASSERT_GT(helper, 0) << road.transcript();
    ASSERT_TRUE(deviceExists()) << road.transcript();
    std::this_thread::sleep_for(1500ms);  // past the settle pause, into the wait for ok
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(helper, SIGTERM), 0);
    EXPECT_TRUE(road.waitForLine("driver: helper exited with status", 10s)) << road.transcript();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 6s) << road.transcript();
    EXPECT_TRUE(road.waitForLine("stopped by a signal during the start", 1s)) << road.transcript();
    EXPECT_FALSE(deviceExists());
    EXPECT_FALSE(routeTo("10.199.60.0/24"));
    EXPECT_FALSE(routeTo("10.199.50.1"));
}

// Routes the helper adds carry its own protocol number; marked routes left by a
// run that never stopped are removed at start; the host route to the access
// server comes back after its link went down and up.
TEST_F(HelperNetns, MarkedRoutesStaleOnesRemovedHostRouteFollowsTheLink) {
    client_->ip({"route", "add", "10.199.77.0/24", "dev", "veth-cl", "proto",
                 std::to_string(kTunnelRouteProtocol)});
    client_->ip({"rule", "add", "priority", "5000", "lookup", "77", "proto",
                 std::to_string(kTunnelRouteProtocol)});
    test::RoadRun road(*client_, *gateway_);
    road.startDriver();
    ASSERT_TRUE(road.waitForLine("driver: tunnel connected", 40s)) << road.transcript();
    EXPECT_FALSE(routeTo("10.199.77.0/24")) << "stale marked route left in place";
    EXPECT_EQ(markedRules(), std::vector<int>{static_cast<int>(kTunnelSocketRulePriority)})
        << "a stale marked rule left in place";
    const std::string ours = std::to_string(kTunnelRouteProtocol);
    EXPECT_EQ(routeProtocol("10.199.60.0/24"), std::optional<std::string>(ours));
    EXPECT_EQ(routeProtocol("10.199.50.1"), std::optional<std::string>(ours));

    client_->ip({"link", "set", "veth-cl", "down"});
    EXPECT_FALSE(routeTo("10.199.50.1"));  // the kernel flushed it with the link
    client_->ip({"link", "set", "veth-cl", "up"});
    EXPECT_TRUE(hostRouteComesBack()) << "host route not put back after the link came up";
    road.sendLine("stop");
    EXPECT_EQ(road.waitExit(20s), std::optional<int>(0)) << road.transcript();
    EXPECT_FALSE(routeTo("10.199.50.1"));
    EXPECT_FALSE(routeTo("10.199.60.0/24"));
    EXPECT_TRUE(markedRules().empty());
    EXPECT_EQ(routesInTable(kTunnelSocketTable), 0u);
}

// A helper killed while connected (its parent too) leaves its rule, the
// tunnel sockets' table and the host route to the access server. Root's
// --restore-dns leaves them while a helper runs in the namespace, and
// removes them once none does.
TEST_F(HelperNetns, RootsRestoreRemovesTheRuleAndRoutesAKilledHelperLeft) {
    test::RoadRun road(*client_, *gateway_);
    road.startDriver();
    ASSERT_TRUE(road.waitForLine("driver: tunnel connected", 40s)) << road.transcript();
    const std::string state = logDir_ + "/dns-state";
    const std::vector<int> rule{static_cast<int>(kTunnelSocketRulePriority)};

    const auto whileRunning =
        client_->exec({VELMORA_TUNNEL, "--restore-dns", "--dns-state-dir", state});
    EXPECT_EQ(whileRunning.status, 0) << whileRunning.output;
    EXPECT_EQ(markedRules(), rule);

    const pid_t helper = helperOf(road.driverPid());
    ASSERT_GT(helper, 0);
    // The driver held still, so nothing of it reacts to the helper's end.
    ASSERT_EQ(::kill(road.driverPid(), SIGSTOP), 0);
    ASSERT_EQ(::kill(helper, SIGKILL), 0);
    ASSERT_EQ(::kill(road.driverPid(), SIGKILL), 0);
    road.waitExit(10s);
    ASSERT_TRUE(mirel::testing::eventually([&] { return !deviceExists(); }, 10s));
    ASSERT_EQ(markedRules(), rule);
    ASSERT_GT(routesInTable(kTunnelSocketTable), 0u);
    ASSERT_TRUE(routeTo("10.199.50.1"));

    const auto restored =
        client_->exec({VELMORA_TUNNEL, "--restore-dns", "--dns-state-dir", state});
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_TRUE(markedRules().empty()) << restored.output;
    EXPECT_EQ(routesInTable(kTunnelSocketTable), 0u) << restored.output;
    EXPECT_FALSE(routeTo("10.199.50.1")) << restored.output;
    EXPECT_TRUE(routeTo("10.199.50.0/24"));  // the link's own route stays
    // Each named as `ip route` names it.
    const std::string table = " table " + std::to_string(kTunnelSocketTable);
    for (const std::string& route :
         {"unreachable default" + table, "10.199.50.1" + table, std::string("10.199.50.1")})
        EXPECT_NE(restored.output.find("removed stale route " + route + " left by an earlier run"),
                  std::string::npos)
            << route << "\n"
            << restored.output;
}

// The tunnel's own datagrams never enter the tunnel, whatever its routes: with a
// pushed route that covers the access server, a link that goes down and up
// sends none of them into the tun (they fail while the link is down), the
// server never sees one from another source than the client's own address, and
// the tunnel carries traffic again once the link is back.
TEST_F(HelperNetns, OwnDatagramsNeverEnterTheTunnelWhenTheLinkFlaps) {
    test::RoadOptions options;
    options.routes = {"10.199.60.0/24", "10.199.50.0/25"};  // the second covers the server
    test::RoadRun road(*client_, *gateway_, options);
    road.startDriver();
    ASSERT_TRUE(road.waitForLine("driver: tunnel connected", 40s)) << road.transcript();
    ASSERT_TRUE(routeTo("10.199.50.0/25"));
    const std::string device = tunnelDevice();
    ASSERT_FALSE(device.empty());
    test::PacketTap intoTunnel(*client_, device, test::udpTo(test::kRoadServerIp, 7000));
    test::PacketTap foreignSource(*gateway_, "veth-gw",
                                  test::udpTo(test::kRoadServerIp, 7000, "10.199.50.2"));
    for (int flap = 0; flap < 2; ++flap) {
        SCOPED_TRACE(flap);
        client_->ip({"link", "set", "veth-cl", "down"});
        // The health check seals a probe a second: each would loop through the tun.
        std::this_thread::sleep_for(2500ms);
        EXPECT_EQ(intoTunnel.count(), 0u) << "while the link was down";
        client_->ip({"link", "set", "veth-cl", "up"});
        EXPECT_TRUE(hostRouteComesBack()) << "host route not put back after the link came up";
        const auto reflected = road.accessServer().counters().probesReflected.load();
        EXPECT_TRUE(mirel::testing::eventually(
            [&] { return road.accessServer().counters().probesReflected.load() > reflected; }, 15s))
            << "no probe reached the server after the link came back";
    }
    EXPECT_EQ(intoTunnel.count(), 0u);
    EXPECT_EQ(foreignSource.count(), 0u);
    road.sendLine("stop");
    EXPECT_EQ(road.waitExit(20s), std::optional<int>(0)) << road.transcript();
    EXPECT_TRUE(markedRules().empty());
    EXPECT_EQ(routesInTable(kTunnelSocketTable), 0u);
}

// A tap counts only what passes its own device: matching datagrams streaming
// through another device of the namespace (here the loopback) while taps are
// made are never counted. (A packet socket opened for every protocol takes in what passes any
// device until it is bound to its own.)
TEST(PacketTap, CountsNothingThatPassesAnotherDevice) {
    MIREL_REQUIRE_ROOT();
    NetNamespace ns;
    ns.ip({"link", "add", "idle0", "type", "veth", "peer", "name", "idle1"});
    ns.ip({"link", "set", "idle0", "up"});
    ns.ip({"addr", "add", std::string(test::kRoadServerIp) + "/32", "dev", "lo"});
    UniqueFd sender;
    ns.runInside([&] { sender.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)); });
    ASSERT_TRUE(sender);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(7000);
    ASSERT_EQ(::inet_pton(AF_INET, test::kRoadServerIp, &server.sin_addr), 1);
    std::atomic<bool> streaming{true};
    std::atomic<std::size_t> sent{0};
    std::thread stream([&] {
        const char byte = 0;
        while (streaming)
            if (::sendto(sender.get(), &byte, 1, 0, reinterpret_cast<const sockaddr*>(&server),
                         sizeof server) == 1)
                ++sent;
    });
    std::size_t counted = 0;
    for (int i = 0; i < 50; ++i) {
        test::PacketTap tap(ns, "idle0", test::udpTo(test::kRoadServerIp, 7000));
        std::this_thread::sleep_for(10ms);  // the tap's reader takes what it holds
        counted += tap.count();
    }
    test::PacketTap onTheirWay(ns, "lo", test::udpTo(test::kRoadServerIp, 7000));
    EXPECT_TRUE(mirel::testing::eventually([&] { return onTheirWay.count() > 0; }, 5s));
    streaming = false;
    stream.join();
    EXPECT_GT(sent.load(), 0u);
    EXPECT_EQ(counted, 0u);
}

}  // namespace
}  // namespace mirel::platform
