#pragma once

// The whole road of one connection for end-to-end tests (header-only): the
// access server simulator (with its own tun) in a gateway namespace, the
// controller simulator and the cloud side (object-store and log-service
// simulators) on 127.0.0.1 in a client namespace, and the headless driver
// (desktop program) in the client namespace, which starts VelmoraTunnel there;
// when asked (RoadOptions::dnsNames), a DNS responder in the gateway namespace
// at the DNS servers the controller pushes.
// The simulators work from one set of road values with fresh keys and cloud
// credentials; the driver's configuration file names the cloud side.
//
//   test::NetNamespace client, gateway;
//   test::connectVeth(gateway, "10.199.50.1/24", client, "10.199.50.2/24", "veth-gw", "veth-cl");
//   test::RoadRun road(client, gateway, {});
//   road.startDriver();
//   ASSERT_TRUE(road.waitForLine("driver: tunnel connected", 30s));
//
// The driver and the helper read shortened timings (VELMORA_TIMINGS). The
// destructor stops the driver (and with it the helper), then the simulators.
// Needs the build paths HEADLESS_DRIVER and VELMORA_TUNNEL.

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/netns.h"
#include "tools/access_server_sim/access_server_sim.h"
#include "tools/controller_sim/controller_sim.h"
#include "tools/controller_sim/conversation.h"
#include "tools/controller_sim/test_pki.h"
#include "tools/dns_responder/dns_responder.h"
#include "tools/road/road_cloud.h"
#include "tools/road/road_values.h"

extern char** environ;

namespace mirel::test {

inline constexpr const char* kRoadServerIp = "10.199.50.1";
inline constexpr const char* kRoadBehindServer =
    "10.199.60.1";  // an address behind the access server
inline constexpr const char* kRoadDeviceId = "road-device-0001";
inline constexpr const char* kRoadPassword = "road-password";
inline constexpr const char* kRoadFilePath = "pc";  // "KestoFilePath"

struct RoadOptions {
    sim::Faults accessServerFaults;
    // Timings of the driver's and the helper's cores (VELMORA_TIMINGS).
    int watchdogTimeoutMs = 30000;
    int onlineWaitMs = 2000;
    int logUploadPeriodMs = 1000;
    int qualityRecordEvery = 2;
    // The helper's and the access server's tuns ask for checksum and segmentation
    // offloads (off: plain packets).
    bool tunOffloads = true;
    // The routes the controller pushes.
    std::vector<std::string> routes = {"10.199.60.0/24"};
    // Changes the controller's conversation after it took the road values
    // (for example credentials the cloud side does not accept).
    std::function<void(sim::ConversationScript&)> adjustConversation;
    // Names the pushed DNS servers answer (name -> IPv4): a DNS responder then
    // serves at each server the controller pushes, in the gateway namespace
    // (reached through the tunnel where the pushed routes cover the server, else
    // only by a route of the test's own around it). Empty: no responder.
    std::map<std::string, std::string> dnsNames;
    // The helper program the driver starts (the build's VelmoraTunnel when empty).
    std::string helper;
    // A user other than root who runs the driver, and through it the helper: the
    // run's folder becomes theirs, and the helper keeps its DNS state where it
    // chooses for that user.
    std::string runAs;
};

// How one run of the driver signs in.
struct DriverRun {
    std::string account = "road";
    // Sign in, hold until "stop", log out: no configuration load, no tunnel.
    bool signInOnly = false;
};

class RoadRun {
  public:
    RoadRun(const NetNamespace& client, const NetNamespace& gateway, RoadOptions options = {})
        : client_(client), gateway_(gateway), options_(options) {
        work_ = ::testing::TempDir() + "road-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter()++);
        runOrThrow({"rm", "-rf", work_});
        runOrThrow({"mkdir", "-m", "0700", "-p", work_ + "/desktop", work_ + "/helper-log"});
        client_.exec({"sysctl", "-q", "-w", "net.ipv4.ping_group_range=0 2147483647"});
        road_ = sim::roadValues::random(kRoadServerIp, "7000", "10.199.100.2", options_.routes);
        startAccessServer();
        startController();
        startDnsResponder();
        startCloud();
        writeFiles();
        if (!options_.runAs.empty())
            runOrThrow({"chown", "-R", options_.runAs + ":", work_});
    }

    ~RoadRun() {
        endDriver();
        if (conversation_)
            conversation_->stop();
        if (controller_)
            controller_->stop();
        if (accessServer_)
            accessServer_->stop();
        if (cloud_)
            cloud_->stop();
        dns_.reset();
        runProgram({"rm", "-rf", work_});
    }
    RoadRun(const RoadRun&) = delete;
    RoadRun& operator=(const RoadRun&) = delete;

    const sim::roadValues& values() const { return road_; }
    // The run's folder: config.json (controller address and CA), timings.json.
    const std::string& workDir() const { return work_; }
    sim::AccessServerSim& accessServer() { return *accessServer_; }
    sim::ControllerSim& controller() { return *controller_; }
    sim::roadCloud& cloud() { return *cloud_; }
    // The DNS servers the controller pushes, in its order.
    const std::vector<std::string>& pushedDnsServers() const { return dnsServers_; }
    // The DNS responder's line of each answer so far ("dns: SERVER answered ...").
    std::vector<std::string> dnsAnswers() {
        std::lock_guard lock(mutex_);
        return dnsAnswers_;
    }
    int dnsQuestionsAt(const std::string& server) const {
        return dns_ ? dns_->answered(server) : 0;
    }
    pid_t driverPid() const { return pid_; }

    // Stops a driver still running (a "stop" line, then SIGKILL after a bound)
    // and releases its pipes; the lines it printed stay until the next start.
    void endDriver() {
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            sendLine("stop");
            if (!waitExit(std::chrono::seconds(15))) {
                ::kill(pid_, SIGKILL);
                waitExit(std::chrono::seconds(5));
            }
        }
        if (reader_.joinable())
            reader_.join();
        if (stdinFd_ >= 0)
            ::close(stdinFd_);
        stdinFd_ = -1;
    }

    // Starts the headless driver in the client namespace, after ending the
    // previous one; its lines replace the previous driver's.
    void startDriver(const DriverRun& run = {}) {
        endDriver();
        resetLines();
        std::vector<std::string> argv = clientCommand();
        argv.insert(argv.end(), {HEADLESS_DRIVER,
                                 "--config",
                                 work_ + "/config.json",
                                 "--store",
                                 work_ + "/desktop",
                                 "--helper",
                                 helper(),
                                 "--helper-arg",
                                 "--log-dir",
                                 "--helper-arg",
                                 work_ + "/helper-log",
                                 "--helper-arg",
                                 "--tun-offloads",
                                 "--helper-arg",
                                 options_.tunOffloads ? "on" : "off",
                                 "--account",
                                 run.account,
                                 "--instance",
                                 "road-instance",
                                 "--device-id",
                                 kRoadDeviceId,
                                 "--timeout",
                                 "20",
                                 "--hold",
                                 "150"});
        if (run.signInOnly)
            argv.push_back("--sign-in-only");
        std::vector<std::string> env{"VELMORA_TIMINGS=" + work_ + "/timings.json",
                                     std::string("VELMORA_PASSWORD=") + kRoadPassword};
        // The helper's DNS state stays in the run's folder: as root it would
        // otherwise make /var/lib/velmora-tunnel on the test machine.
        if (options_.runAs.empty())
            env.push_back("VELMORA_TUNNEL_STATE_DIR=" + work_ + "/helper-log");
        spawnDriver(argv, env);
    }

#ifdef DESKTOP_DRIVER
    // Starts the desktop program's own code worked through its windows
    // (tools/desktop_driver, offscreen, with a session bus of its own) in the
    // client namespace instead: signed in, it connects and holds the connection
    // until a line on its standard input ("stop" too), then disconnects and
    // logs out. The program sits in the run's folder with config.json beside
    // it; its XDG folders are there too.
    void startDesktopDriver() {
        endDriver();
        resetLines();
        const std::string app = work_ + "/app", home = work_ + "/home";
        runOrThrow({"mkdir", "-m", "0700", "-p", app, home});
        runOrThrow({"cp", DESKTOP_DRIVER, work_ + "/config.json", app + "/"});
        std::ofstream(work_ + "/password") << kRoadPassword << "\n";
        if (!options_.runAs.empty())
            runOrThrow({"chown", "-R", options_.runAs + ":", app, home, work_ + "/password"});
        std::vector<std::string> argv = clientCommand();
        argv.insert(argv.end(), {"dbus-run-session", "--", app + "/desktop_driver", "--account",
                                 "road", "--password-file", work_ + "/password", "--instance",
                                 "road-instance", "--timeout", "40", "--hold-connected"});
        std::vector<std::string> env{"VELMORA_TIMINGS=" + work_ + "/timings.json",
                                     "HOME=" + home,
                                     "XDG_CONFIG_HOME=" + home + "/config",
                                     "XDG_STATE_HOME=" + home + "/state",
                                     "XDG_RUNTIME_DIR=" + home,
                                     "QT_QPA_PLATFORM=offscreen",
                                     "VELMORA_TUNNEL=" + helper()};
        if (options_.runAs.empty())
            env.push_back("VELMORA_TUNNEL_STATE_DIR=" + work_ + "/helper-log");
        spawnDriver(argv, env);
    }
#endif

    // The pid of the first process below the driver whose name is `name`
    // ("VelmoraTunnel", "desktop_driver"), or -1.
    pid_t descendantNamed(const std::string& name) const {
        std::vector<pid_t> parents{pid_};
        for (std::size_t at = 0; at < parents.size() && pid_ > 0; ++at) {
            for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
                const std::string id = entry.path().filename();
                if (id.find_first_not_of("0123456789") != std::string::npos)
                    continue;
                std::ifstream stat(entry.path() / "stat");
                std::string line;
                std::getline(stat, line);
                // "pid (comm) state ppid ...": the name may hold blanks, the ')' ends it.
                const auto close = line.rfind(')');
                if (close == std::string::npos)
                    continue;
                char state = 0;
                pid_t parent = 0;
                if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2 ||
                    parent != parents[at])
                    continue;
                const pid_t child = std::stoi(id);
                if (line.substr(line.find('(') + 1, close - line.find('(') - 1) == name)
                    return child;
                parents.push_back(child);
            }
        }
        return -1;
    }

  private:
    std::string helper() const {
        return options_.helper.empty() ? VELMORA_TUNNEL : options_.helper;
    }

    // `ip netns exec` into the client namespace, then the run's user when one is named.
    std::vector<std::string> clientCommand() const {
        std::vector<std::string> argv{"ip", "netns", "exec", client_.name()};
        if (!options_.runAs.empty()) {
            // Through a shell of that user: setpriv's own exec may still pass
            // permission checks with root's capabilities.
            argv.insert(argv.end(),
                        {"setpriv", "--reuid=" + options_.runAs, "--regid=" + options_.runAs,
                         "--init-groups", "--", "/bin/sh", "-c", "exec \"$0\" \"$@\""});
        }
        return argv;
    }

    void resetLines() {
        {
            std::lock_guard lock(mutex_);
            lines_.clear();
            logTail_.clear();
            ended_ = false;
        }
        exitStatus_.reset();
    }

    // Runs `argv` with this process's environment and `extraEnv`, its standard
    // input from sendLine(), its output read into the lines.
    void spawnDriver(std::vector<std::string> argv, const std::vector<std::string>& extraEnv) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        // The first of two entries of one name is the one a program reads.
        std::vector<std::string> env = extraEnv;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdinFd_ = in[1];
        if (rc != 0) {
            ::close(out[0]);
            pid_ = -1;
            throw std::runtime_error(std::string("cannot start the driver: ") + std::strerror(rc));
        }
        reader_ = std::thread([this, fd = out[0]] { readOutput(fd); });
    }

  public:
    // Writes a line to the driver's standard input ("stop" ends the run).
    void sendLine(const std::string& line) {
        if (stdinFd_ < 0)
            return;
        const std::string text = line + "\n";
        [[maybe_unused]] const ssize_t n = ::write(stdinFd_, text.data(), text.size());
    }

    // The first "driver: " line containing `text`, waiting for it.
    std::optional<std::string> waitForLine(const std::string& text,
                                           std::chrono::milliseconds timeout, std::size_t nth = 1) {
        std::unique_lock lock(mutex_);
        std::optional<std::string> found;
        changed_.wait_for(lock, timeout, [&] {
            std::size_t seen = 0;
            for (const auto& line : lines_)
                if (line.find(text) != std::string::npos && ++seen == nth) {
                    found = line;
                    return true;
                }
            return ended_;
        });
        if (!found) {
            std::size_t seen = 0;
            for (const auto& line : lines_)
                if (line.find(text) != std::string::npos && ++seen == nth)
                    found = line;
        }
        return found;
    }

    std::vector<std::string> linesWith(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& line : lines_)
            if (line.find(text) != std::string::npos)
                out.push_back(line);
        return out;
    }

    // The last log lines of the driver's program and its helper, for failure messages.
    std::string logTail() {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const auto& line : logTail_) text += line + "\n";
        return text;
    }

    // Every "driver: " line so far, for failure messages.
    std::string transcript() {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const auto& line : lines_) text += line + "\n";
        return text;
    }

    // Waits for the driver to end; its exit status, or -1 on timeout or a signal.
    std::optional<int> waitExit(std::chrono::milliseconds timeout) {
        if (pid_ <= 0)
            return exitStatus_;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return exitStatus_;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    bool clientHasDevice() const {
        for (const auto& link : client_.ipJson({"link", "show"}))
            if (link.value("ifname", "").rfind("velmora", 0) == 0)
                return true;
        return false;
    }
    bool clientHasRoute(const std::string& dst) const {
        for (const auto& route : client_.ipJson({"route", "show"}))
            if (route.value("dst", "") == dst)
                return true;
        return false;
    }
    // Device, included route and host route to the access server all gone.
    bool clientIsClean() const {
        return !clientHasDevice() && !clientHasRoute("10.199.60.0/24") &&
               !clientHasRoute(kRoadServerIp);
    }

  private:
    static int& counter() {
        static int n = 0;
        return n;
    }

    void startAccessServer() {
        sim::AccessServerSim::Options options;
        options.params = road_.accessServerParams();
        options.listenAddress = kRoadServerIp;
        options.port = 7000;
        options.faults = options_.accessServerFaults;
        gateway_.runInside([&] {
            UniqueFd tun(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
            ifreq request{};
            request.ifr_flags = IFF_TUN | IFF_NO_PI | (options_.tunOffloads ? IFF_VNET_HDR : 0);
            std::strncpy(request.ifr_name, "assim0", IFNAMSIZ - 1);
            if (!tun || ::ioctl(tun.get(), TUNSETIFF, &request) != 0)
                throw std::runtime_error(std::string("cannot open the access server's tun: ") +
                                         std::strerror(errno));
            options.tunFd = tun.release();
            accessServer_ = std::make_unique<sim::AccessServerSim>(options);
        });
        gateway_.ip({"addr", "add", std::string(kRoadBehindServer) + "/24", "dev", "assim0"});
        gateway_.ip({"link", "set", "assim0", "up"});
        gateway_.ip({"route", "add", "10.199.100.0/24", "dev", "assim0"});
    }

    void startController() {
        const auto pki = sim::makeTestPki();
        caPem_ = pki.caPem;
        sim::ControllerSim::Options options;
        options.certPem = pki.serverCertPem;
        options.keyPem = pki.serverKeyPem;
        controller_ = std::make_unique<sim::ControllerSim>(options);
        sim::ConversationScript script = sim::scriptForRoad(road_);
        if (options_.adjustConversation)
            options_.adjustConversation(script);
        if (script.withDns)
            for (std::size_t start = 0; start <= script.dnsAddress.size();) {
                auto comma = script.dnsAddress.find(',', start);
                if (comma == std::string::npos)
                    comma = script.dnsAddress.size();
                if (comma > start)
                    dnsServers_.push_back(script.dnsAddress.substr(start, comma - start));
                start = comma + 1;
            }
        conversation_ = std::make_unique<sim::ControllerConversation>(script);
        conversation_->attach(*controller_);
        std::string error;
        client_.runInside(
            [&] { error = controller_->start(); });  // its socket lives in the client namespace
        if (!error.empty())
            throw std::runtime_error("controller simulator: " + error);
    }

    // The pushed DNS servers' addresses belong to the gateway namespace: what the
    // access server takes out of the tunnel for them is answered there, and so
    // is what reaches them over the veth link.
    void startDnsResponder() {
        if (options_.dnsNames.empty())
            return;
        sim::DnsResponder::Options options;
        options.addresses = dnsServers_;
        options.names = options_.dnsNames;
        options.log = [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            dnsAnswers_.push_back(line);
        };
        for (const auto& server : dnsServers_)
            gateway_.ip({"addr", "add", server + "/32", "dev", "lo"});
        gateway_.runInside([&] { dns_ = std::make_unique<sim::DnsResponder>(options); });
    }

    // The cloud side accepts the road's credentials, which the controller hands out.
    void startCloud() {
        cloud_ = std::make_unique<sim::roadCloud>(road_);
        std::string error;
        client_.runInside([&] { error = cloud_->start(); });
        if (!error.empty())
            throw std::runtime_error("cloud side: " + error);
    }

    void writeFiles() {
        nlohmann::json config{{"Ip", "127.0.0.1"},
                              {"Port", std::to_string(controller_->port())},
                              {"DevType", "pc"},
                              {"Os", "linux"},
                              {"PingInterval", 0.2},
                              {"PingCount", 3},
                              {"PingWaitTime", 1},
                              {"PingGoroutine", 4},
                              {"Version", "2.2.3"},
                              {"ControllerCaPem", caPem_},
                              {"ControllerServerName", "controller.mirel.test"}};
        config.update(cloud_->configKeys(kRoadFilePath));
        std::ofstream(work_ + "/config.json") << config.dump();
        nlohmann::json timings{{"heartbeatIntervalMs", 200},
                               {"watchdogTimeoutMs", options_.watchdogTimeoutMs},
                               // The product's own wait before the helper checks for
                               // the tunnel parameters: a shorter one lost the race
                               // with their frame on a loaded machine (code 57).
                               {"settleDelayMs", 1000},
                               {"onlineWaitMs", options_.onlineWaitMs},
                               {"inBandIntervalMs", 100},
                               {"inBandWindowMs", 500},
                               {"inBandReplyLimitMs", 300},
                               {"outBandIntervalMs", 100},
                               {"outBandWaitMs", 300},
                               {"logUploadPeriodMs", options_.logUploadPeriodMs},
                               {"qualityRecordEvery", options_.qualityRecordEvery}};
        std::ofstream(work_ + "/timings.json") << timings.dump();
    }

    void readOutput(int fd) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t newline;
            while ((newline = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                std::lock_guard lock(mutex_);
                if (line.rfind("driver: ", 0) != 0 && line.rfind("desktop: ", 0) != 0) {
                    // The cores' own log lines, kept for failure messages.
                    logTail_.push_back(std::move(line));
                    if (logTail_.size() > 200)
                        logTail_.erase(logTail_.begin());
                    continue;
                }
                lines_.push_back(std::move(line));
                changed_.notify_all();
            }
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    const NetNamespace& client_;
    const NetNamespace& gateway_;
    const RoadOptions options_;
    std::string work_;
    sim::roadValues road_;
    std::string caPem_;
    std::unique_ptr<sim::AccessServerSim> accessServer_;
    std::unique_ptr<sim::ControllerSim> controller_;
    std::unique_ptr<sim::ControllerConversation> conversation_;
    std::unique_ptr<sim::roadCloud> cloud_;
    std::vector<std::string> dnsServers_;
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
    int stdinFd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<std::string> logTail_;
    std::vector<std::string> dnsAnswers_;
    bool ended_ = false;
    // Last: it goes first, while the lines its answers are added to still exist.
    std::unique_ptr<sim::DnsResponder> dns_;
};

}  // namespace mirel::test
