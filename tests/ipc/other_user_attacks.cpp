// The loopback link against another ordinary user of the machine, for real: a
// child process that dropped to the account "nobody" (not the desktop user,
// not root, in no group of ours) holds the link's ports or floods the port
// with connections, while this process plays the desktop program and its
// helper.
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "mirel/base/logger.h"
#include "mirel/ipc/link_token.h"
#include "mirel/ipc/loopback_peer_owner.h"
#include "tests/ipc/ipc_test_support.h"
#include "tests/support/netns.h"
#include "tests/support/root.h"

namespace mirel {
namespace {

using namespace mirel::testing;
namespace fs = std::filesystem;

// A child process running `work` as "nobody". It reports what `work` returned
// and then keeps running (so the sockets it opened stay open) until release().
class otherUserProcess {
  public:
    explicit otherUserProcess(const std::function<long long()>& work) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody)
            return;
        uid_ = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        int report[2], hold[2];
        if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            ::close(hold[1]);
            long long result = -1;
            if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid_) == 0 &&
                ::geteuid() == uid_)
                result = work();
            (void)!::write(report[1], &result, sizeof result);
            char byte;
            while (::read(hold[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(hold[0]);
        report_.reset(report[0]);
        hold_.reset(hold[1]);
    }
    ~otherUserProcess() { release(); }
    otherUserProcess(const otherUserProcess&) = delete;
    otherUserProcess& operator=(const otherUserProcess&) = delete;

    uid_t uid() const { return uid_; }
    // What `work` returned (-1: the child could not become "nobody").
    std::optional<long long> result(std::chrono::milliseconds timeout = 60000ms) {
        if (!report_)
            return std::nullopt;  // no "nobody", or no child
        pollfd p{report_.get(), POLLIN, 0};
        long long value = 0;
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1 ||
            ::read(report_.get(), &value, sizeof value) != static_cast<ssize_t>(sizeof value))
            return std::nullopt;
        return value;
    }
    // Lets the child end, closing what it holds, and waits for it.
    void release() {
        hold_.reset();
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    uid_t uid_ = 0;
    UniqueFd report_, hold_;
};

// Sockets listening on each of `ports`, left open (the child's exit closes them).
long long holdPorts(const std::vector<int>& ports) {
    long long held = 0;
    for (int port : ports) {
        std::string error;
        if (listenLoopback(port, error).release() >= 0)
            ++held;
    }
    return held;
}

const std::vector<int> kFixedPorts = loopbackSettings{}.ports;

// "nobody" listening on each of `ports` until released; null when it could not.
std::unique_ptr<otherUserProcess> squat(const std::vector<int>& ports) {
    auto squatter = std::make_unique<otherUserProcess>([&] { return holdPorts(ports); });
    if (squatter->result() != static_cast<long long>(ports.size()))
        return nullptr;
    return squatter;
}

// The desktop end with the product's port list and the tests' timings.
loopbackSettings fixedPortSettings() {
    loopbackSettings settings = fastSettings();
    settings.ports = kFixedPorts;
    return settings;
}

// The fixed ports and the kernel's port range belong to the namespace: each
// case makes its own, so neither the host's programs nor other tests meet it.
TEST(OtherUser, HoldingEveryFixedPortDoesNotKeepTheHelperOut) {
    MIREL_REQUIRE_ROOT();
    test::NetNamespace ns;
    ns.runInside([&] {
        const auto squatter = squat(kFixedPorts);
        ASSERT_TRUE(squatter);
        const loopbackSettings settings = fixedPortSettings();
        recordingMainSink sink;
        mainAppLink link(settings, sink);
        ASSERT_TRUE(link.mainAppListen());
        const int port = link.localPort();
        EXPECT_NE(port, 0);
        EXPECT_EQ(std::find(kFixedPorts.begin(), kFixedPorts.end(), port), kFixedPorts.end());

        // The helper takes the port from the LoadVPN reply, whichever it is.
        const std::string token = newLinkToken();
        link.setLinkToken(token);
        link.updateTunnelInfo(sampleTunnelInfo());
        recordingExtensionSink helperSink;
        extensionAppLink helper(settings, helperSink, [](int) {});
        helper.setLinkToken(token);
        helper.extensionAppConnect(port);
        EXPECT_TRUE(eventually([&] { return helperSink.infos().size() == 1; }));
        EXPECT_EQ(link.admittedConnections(), 1);
    });
}

TEST(OtherUser, HoldingTheKernelsPortsTooLeavesNoPortUntilOneIsFree) {
    MIREL_REQUIRE_ROOT();
    test::NetNamespace ns;
    // Two ports for the kernel to pick from, both held as well.
    const auto range = ns.exec({"sysctl", "-q", "-w", "net.ipv4.ip_local_port_range=40000 40001"});
    ASSERT_EQ(range.status, 0) << range.output;
    ns.runInside([&] {
        std::vector<int> all = kFixedPorts;
        all.insert(all.end(), {40000, 40001});
        const auto squatter = squat(all);
        ASSERT_TRUE(squatter);
        recordingMainSink sink;
        mainAppLink link(fixedPortSettings(), sink);
        EXPECT_FALSE(link.mainAppListen());
        EXPECT_EQ(link.localPort(), 0);  // the reply carries no "localPort"

        squatter->release();
        EXPECT_TRUE(eventually([&] { return link.localPort() == kFixedPorts.front(); }));
    });
}

// Both tables the owner is read from, each alone: sock_diag, and
// /proc/net/tcp where sock_diag is missing.
TEST(OtherUser, PeerOwnerIsTheUserOfTheConnectingSocket) {
    MIREL_REQUIRE_ROOT();
    std::string error;
    UniqueFd listener = listenLoopback(0, error);
    ASSERT_TRUE(listener) << error;
    const int port = localPortOf(listener.get());

    rawClient own(port);
    UniqueFd ours;
    ASSERT_EQ(acceptOne(listener.get(), nullptr, ours, error), ioStatus::Ok) << error;
    otherUserProcess stranger([port] {
        std::string ignored;
        return static_cast<long long>(connectLoopback(port, ignored).release() >= 0);
    });
    ASSERT_EQ(stranger.result(), 1);
    UniqueFd theirs;
    ASSERT_EQ(acceptOne(listener.get(), nullptr, theirs, error), ioStatus::Ok) << error;

    EXPECT_EQ(loopbackPeerUid(ours.get()), ::geteuid());
    EXPECT_EQ(loopbackPeerUid(theirs.get()), stranger.uid());
    for (const peerOwnerTable table : {peerOwnerTable::SockDiag, peerOwnerTable::ProcNetTcp}) {
        SCOPED_TRACE(table == peerOwnerTable::SockDiag ? "sock_diag" : "/proc/net/tcp");
        EXPECT_EQ(loopbackPeerUid(ours.get(), table), ::geteuid());
        EXPECT_EQ(loopbackPeerUid(theirs.get(), table), stranger.uid());
    }

    // Once its socket is gone nobody owns the connection any more (the
    // kernel reports an orphan as root's).
    stranger.release();
    EXPECT_TRUE(eventually([&] { return !loopbackPeerUid(theirs.get()); }));
    for (const peerOwnerTable table : {peerOwnerTable::SockDiag, peerOwnerTable::ProcNetTcp})
        EXPECT_FALSE(loopbackPeerUid(theirs.get(), table));
}

class OtherUserFlood : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("mirel-flood-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        log_ = (dir_ / "agent.log").string();
        initLogger(0);  // standard output stays quiet whatever happens
        initKestoLogger(LogDebug, LogFile::open(log_));
    }
    void TearDown() override {
        resetFileLoggers();
        initLogger(LogDebug);
        fs::remove_all(dir_);
    }
    std::vector<std::string> logLines() const {
        std::ifstream in(log_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path dir_;
    std::string log_;
};

// Connections of another user, each guessing a token, sending junk or
// announcing a huge frame, cost no thread and no line of their own.
TEST_F(OtherUserFlood, AddsOneSummaryLinePerIntervalAndAdmitsNothing) {
    MIREL_REQUIRE_ROOT();
    constexpr long long kConnections = 3000;
    loopbackSettings settings = fastSettings();
    settings.authTimeout = 30000ms;
    settings.refusalLogInterval = 1000ms;
    recordingMainSink sink;
    mainAppLink link(settings, sink);
    ASSERT_TRUE(link.mainAppListen());
    const int port = link.localPort();
    const std::string token = newLinkToken();
    link.setLinkToken(token);
    const std::size_t linesBefore = logLines().size();

    const auto started = Clock::now();
    otherUserProcess flooder([port] {
        const std::string payloads[] = {encodeIpcFrame(ipcTypeLinkToken, std::string(64, 'a')),
                                        "random bytes \x01\x02\xff",
                                        std::string("\x7f\xff\xff\xff\x06", 5)};
        long long made = 0;
        for (long long i = 0; i < kConnections; ++i) {
            std::string error;
            UniqueFd fd = connectLoopback(port, error);
            if (!fd)
                continue;
            ++made;
            writeAll(fd.get(), payloads[i % 3], nullptr, error);
        }
        return made;
    });
    ASSERT_EQ(flooder.result(), kConnections);
    EXPECT_TRUE(eventually([&] { return link.refusedOtherUsers() == kConnections; }));

    // One that waits instead is closed at once, long before the token deadline.
    otherUserProcess waiter([port] {
        std::string error;
        UniqueFd fd = connectLoopback(port, error);
        char byte;
        const auto read =
            readSome(fd.get(), &byte, 1, nullptr, Clock::now() + std::chrono::seconds(10));
        return static_cast<long long>(read.status);
    });
    EXPECT_EQ(waiter.result(), static_cast<long long>(ioStatus::PeerClosed));

    // Every refusal is counted in a summary line once its interval ends.
    EXPECT_TRUE(eventually(
        [&] {
            long long summed = 0;
            const std::regex summary(R"(.*Main app: Refused (\d+) connections of other users.*)");
            const auto lines = logLines();
            for (std::size_t i = linesBefore; i < lines.size(); ++i) {
                std::smatch m;
                if (std::regex_match(lines[i], m, summary))
                    summed += std::stoll(m[1]);
            }
            return summed == kConnections + 1;
        },
        10000ms, 50ms));
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    const auto lines = logLines();
    const std::vector<std::string> added(lines.begin() + static_cast<long>(linesBefore),
                                         lines.end());
    std::ostringstream shown;
    for (const auto& line : added) shown << line << "\n";
    EXPECT_LE(added.size(), static_cast<std::size_t>(seconds + 2)) << shown.str();
    EXPECT_EQ(link.admittedConnections(), 0);
    EXPECT_EQ(link.refusedConnections(), 0);

    // The desktop user's own helper still gets in.
    rawClient helper(port);
    ASSERT_TRUE(helper.sendFrame(ipcTypeLinkToken, token));
    const auto frame = helper.readFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type, ipcTypeHeartbeat);
    EXPECT_EQ(link.admittedConnections(), 1);
}

}  // namespace
}  // namespace mirel
