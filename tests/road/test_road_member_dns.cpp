// A member of the helper's group connects from the window (the desktop
// program's own code, offscreen), through the helper as the install step
// installs it, on the whole road: while connected names are answered by the
// first pushed server alone, and a disconnect, or a kill -9 of the helper
// then its --restore-dns, leaves every link as it was. Once with a real
// systemd-resolved serving the client namespace, once without one, through
// the namespace's resolv.conf. Run only through resolved_sandbox.sh, which
// gives the private system bus, polkitd, the member and a root-owned prefix.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/abstract_name_holder.h"
#include "tests/support/counting_dns.h"
#include "tests/support/eventually.h"
#include "tests/support/namespace_resolv_conf.h"
#include "tests/support/netns.h"
#include "tests/support/road_run.h"

namespace mirel::test {
namespace {

using namespace std::chrono_literals;

// Servers in the gateway namespace: the pushed ones behind the access server
// (reached through the tunnel only), the client's physical link's and the
// global one at the gateway's end of that link.
constexpr const char* kFirstPushed = "10.199.60.53";
constexpr const char* kSecondPushed = "10.199.60.54";
constexpr const char* kPhysicalServer = "10.199.50.1";
constexpr const char* kGlobalServer = "10.199.50.3";

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Polls the system services' state, which they change at their own pace.
template <typename Condition>
bool eventually(Condition&& condition) {
    return testing::eventually(std::forward<Condition>(condition), 15s, 100ms);
}

bool resolvedOnTheBus() {
    return runProgram({"busctl", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus", "NameHasOwner", "s", "org.freedesktop.resolve1"})
               .output.rfind("b true", 0) == 0;
}

class MemberDns : public ::testing::Test {
  protected:
    void SetUp() override {
        MIREL_REQUIRE_ROOT();
        member_ = env("VELMORA_SANDBOX_MEMBER");
        ASSERT_FALSE(member_.empty()) << "run this test through resolved_sandbox.sh";
        prefix_ = env("VELMORA_SANDBOX_PREFIX");
        ASSERT_EQ(::mkdir(prefix_.c_str(), 0755) == 0 || errno == EEXIST, true);
        const auto installed =
            runProgram({"bash", MIREL_SOURCE_DIR "/scripts/install-helper", "--prefix", prefix_,
                        "--group", env("VELMORA_SANDBOX_GROUP"), VELMORA_TUNNEL});
        ASSERT_EQ(installed.status, 0) << installed.output;
        // A desktop's tun device is open to everyone (0666); where this
        // machine's is root's alone, the sandbox's mount namespace gets one like it.
        tunNode_ = env("VELMORA_SANDBOX_RUN") + "/tun";
        ASSERT_EQ(runProgram({"mknod", "-m", "0666", tunNode_, "c", "10", "200"}).status, 0);
        ASSERT_EQ(runProgram({"mount", "--bind", tunNode_, "/dev/net/tun"}).status, 0);
        client_ = std::make_unique<NetNamespace>();
        gateway_ = std::make_unique<NetNamespace>();
        connectVeth(*gateway_, std::string(kRoadServerIp) + "/24", *client_, "10.199.50.2/24",
                    "veth-gw", "veth-cl");
        gateway_->ip({"addr", "add", std::string(kGlobalServer) + "/24", "dev", "veth-gw"});
        RoadOptions options;
        options.helper = prefix_ + "/bin/VelmoraTunnel";
        options.runAs = member_;
        options.adjustConversation = [](sim::ConversationScript& script) {
            script.dnsAddress = std::string(kFirstPushed) + "," + kSecondPushed;
        };
        road_ = std::make_unique<RoadRun>(*client_, *gateway_, options);
        for (const char* server : {kFirstPushed, kSecondPushed})
            gateway_->ip({"addr", "add", std::string(server) + "/32", "dev", "assim0"});
    }

    void TearDown() override {
        road_.reset();
        if (resolvedPid_ > 0) {
            ::kill(resolvedPid_, SIGTERM);
            int status = 0;
            ::waitpid(resolvedPid_, &status, 0);
        }
        if (!prefix_.empty())
            runProgram({"bash", MIREL_SOURCE_DIR "/scripts/install-helper", "--uninstall",
                        "--prefix", prefix_, "--group", env("VELMORA_SANDBOX_GROUP")});
        runProgram({"rm", "-rf", prefix_});
        if (!tunNode_.empty()) {
            runProgram({"umount", "/dev/net/tun"});
            runProgram({"rm", "-f", tunNode_});
        }
    }

    // The sandbox's resolved serves the sandbox's own namespace: this one
    // serves the client namespace instead, its global server the gateway's.
    void runResolvedInTheClientNamespace() {
        const std::string run = env("VELMORA_SANDBOX_RUN");
        std::ifstream file(run + "/resolved.pid");
        pid_t sandboxResolved = 0;
        ASSERT_TRUE(file >> sandboxResolved);
        ::kill(sandboxResolved, SIGTERM);
        ASSERT_TRUE(eventually([] { return !resolvedOnTheBus(); }));
        std::ofstream("/etc/resolv.conf", std::ios::trunc)
            << "nameserver " << kGlobalServer << "\n";
        const std::string program = env("VELMORA_SANDBOX_RESOLVED");
        std::vector<std::string> argv{"nsenter", "--net=" + client_->path(), program};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ASSERT_EQ(::posix_spawnp(&resolvedPid_, "nsenter", nullptr, nullptr, args.data(), environ),
                  0);
        // The sandbox's clean-up stops it too, should this test not get there.
        std::ofstream(run + "/resolved.pid", std::ios::trunc) << resolvedPid_ << "\n";
        ASSERT_TRUE(eventually(resolvedOnTheBus));
    }

    // Every link of the client namespace and the global settings as resolvectl shows them.
    std::string linkSettings() const {
        std::string text;
        for (const char* what : {"dns", "domain", "default-route"})
            text += client_->exec({"resolvectl", what}).output;
        return text;
    }
    bool resolvesInTheClient(const std::string& name) const {
        bool answered = false;
        client_->runInside([&] { answered = resolves(name); });
        return answered;
    }
    // The helper's --restore-dns as the member runs it in the client namespace.
    ProgramResult restoreAsTheMember() const {
        return client_->exec({"setpriv", "--reuid=" + member_, "--regid=" + member_,
                              "--init-groups", "--reset-env", "--", "/bin/sh", "-c",
                              "exec \"$0\" \"$@\"", prefix_ + "/bin/VelmoraTunnel",
                              "--restore-dns"});
    }
    // Connects from the window and waits until it holds the connection.
    void connectFromTheWindow() {
        road_->startDesktopDriver();
        ASSERT_TRUE(road_->waitForLine("desktop: holding the connection", 90s))
            << road_->transcript() << road_->logTail();
    }
    // Clicks disconnect and logs out; the window program ends.
    void disconnectFromTheWindow() {
        road_->sendLine("go on");
        EXPECT_EQ(road_->waitExit(60s), 0) << road_->transcript();
        road_->endDriver();
    }
    // The window program frozen, its helper killed with SIGKILL, then the
    // program too: nothing of the run can put anything back.
    void killTheHelper() {
        const pid_t window = road_->descendantNamed("desktop_driver");
        const pid_t helper = road_->descendantNamed("VelmoraTunnel");
        ASSERT_GT(window, 0);
        ASSERT_GT(helper, 0);
        ::kill(window, SIGSTOP);
        ::kill(helper, SIGKILL);
        ::kill(window, SIGKILL);
        road_->endDriver();
        EXPECT_TRUE(eventually([&] { return !road_->clientHasDevice(); }));
    }

    std::string member_, prefix_, tunNode_;
    std::unique_ptr<NetNamespace> client_, gateway_;
    std::unique_ptr<RoadRun> road_;
    pid_t resolvedPid_ = -1;
};

TEST_F(MemberDns, WithResolvedNamesGoToThePushedServerAloneAndEveryLinkComesBack) {
    runResolvedInTheClientNamespace();
    // The physical link holds every name until the tunnel comes.
    ASSERT_EQ(client_->exec({"resolvectl", "dns", "veth-cl", kPhysicalServer}).status, 0);
    ASSERT_EQ(client_->exec({"resolvectl", "domain", "veth-cl", "~."}).status, 0);
    CountingDnsServer first(gateway_->path(), kFirstPushed),
        second(gateway_->path(), kSecondPushed), physical(gateway_->path(), kPhysicalServer),
        global(gateway_->path(), kGlobalServer);
    // A resolved just started may not serve its stub yet, nor have the link's
    // addresses and so a DNS scope on it (its default-route then reads "no"):
    // the settings to come back to are read once it answers through the link.
    ASSERT_TRUE(eventually([&] { return resolvesInTheClient("before.velmora.example"); }));
    EXPECT_GE(physical.queries(), 1);
    const std::string before = linkSettings();

    connectFromTheWindow();
    const std::string pushedInOrder = std::string(kFirstPushed) + " " + kSecondPushed;
    ASSERT_TRUE(eventually([&] { return linkSettings().find(pushedInOrder) != std::string::npos; }))
        << linkSettings();
    first.reset();
    physical.reset();
    global.reset();
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(resolvesInTheClient("name" + std::to_string(i) + ".velmora.example")) << i;
    EXPECT_GE(first.queries(), 5);
    EXPECT_EQ(second.queries(), 0);
    EXPECT_EQ(physical.queries(), 0);
    EXPECT_EQ(global.queries(), 0);

    disconnectFromTheWindow();
    EXPECT_TRUE(eventually([&] { return linkSettings() == before; })) << "before:\n"
                                                                      << before << "after:\n"
                                                                      << linkSettings();
    first.reset();
    physical.reset();
    EXPECT_TRUE(resolvesInTheClient("after.velmora.example"));
    EXPECT_GE(physical.queries(), 1);
    EXPECT_EQ(first.queries(), 0);

    connectFromTheWindow();
    ASSERT_TRUE(eventually([&] { return linkSettings().find(pushedInOrder) != std::string::npos; }))
        << linkSettings();
    killTheHelper();
    // The physical link's "~." stays away until the restore.
    EXPECT_NE(linkSettings(), before);
    const auto restored = restoreAsTheMember();
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_TRUE(eventually([&] { return linkSettings() == before; })) << "before:\n"
                                                                      << before << "after:\n"
                                                                      << linkSettings();
    physical.reset();
    EXPECT_TRUE(resolvesInTheClient("restored.velmora.example"));
    EXPECT_GE(physical.queries(), 1);
}

// The sandbox's resolved stays on the bus but serves another namespace: the
// helper keeps away from it and changes the namespace's resolv.conf.
TEST_F(MemberDns, WithoutResolvedTheNamespacesResolvConfNamesThePushedServersFirstAndComesBack) {
    const std::string original = "# the namespace's own\nnameserver 10.199.50.1\noptions edns0\n";
    NamespaceResolvConf resolvConf(*client_, original);
    const std::string pushedFirst =
        std::string("nameserver ") + kFirstPushed + "\nnameserver " + kSecondPushed + "\n";

    connectFromTheWindow();
    EXPECT_EQ(resolvConf.contents().find(pushedFirst), 0u)
        << resolvConf.contents() << road_->logTail();
    EXPECT_NE(resolvConf.contents().find("nameserver 10.199.50.1"), std::string::npos);
    {
        // A name looked up through that file: the first pushed server, which
        // only the tunnel reaches (the pushed route covers it), answers.
        CountingDnsServer first(gateway_->path(), kFirstPushed),
            physical(gateway_->path(), kPhysicalServer);
        const auto openedBefore = road_->accessServer().counters().dataOpened.load();
        const auto looked = client_->exec({"getent", "ahostsv4", "intranet.velmora.example"});
        EXPECT_EQ(looked.status, 0) << looked.output;
        EXPECT_NE(looked.output.find("10.199.99.1"), std::string::npos) << looked.output;
        EXPECT_GE(first.queries(), 1);
        EXPECT_EQ(physical.queries(), 0);
        EXPECT_GT(road_->accessServer().counters().dataOpened.load(), openedBefore);
        EXPECT_EQ(road_->accessServer().counters().offRoute.load(), 0u);
    }
    disconnectFromTheWindow();
    EXPECT_EQ(resolvConf.contents(), original);

    connectFromTheWindow();
    EXPECT_EQ(resolvConf.contents().find(pushedFirst), 0u) << resolvConf.contents();
    killTheHelper();
    EXPECT_NE(resolvConf.contents(), original);
    const auto restored = restoreAsTheMember();
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_EQ(resolvConf.contents(), original);
}

// Another local account holds what it can in the client namespace (the
// abstract socket name of the helper's guard before it became a lock in root's
// folder): the member still connects. A --restore-dns the member runs
// meanwhile, as a second start of the desktop program would, leaves the
// running tunnel's DNS to the helper, which puts it back when it stops.
TEST_F(MemberDns, AnotherAccountKeepsNoMemberFromConnectingAndARestoreLeavesTheRunningTunnel) {
    const passwd* outsider = ::getpwnam(env("VELMORA_SANDBOX_OUTSIDER").c_str());
    ASSERT_NE(outsider, nullptr);
    AbstractNameHolder holder(*client_, outsider->pw_uid, "velmora-tunnel-network-settings");
    ASSERT_TRUE(holder.holds());
    const std::string original = "nameserver 10.199.50.1\n";
    NamespaceResolvConf resolvConf(*client_, original);

    connectFromTheWindow();
    const std::string pushed = resolvConf.contents();
    EXPECT_EQ(pushed.find(std::string("nameserver ") + kFirstPushed), 0u) << pushed;
    const auto restored = restoreAsTheMember();
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_EQ(resolvConf.contents(), pushed);
    disconnectFromTheWindow();
    EXPECT_EQ(resolvConf.contents(), original);
}

}  // namespace
}  // namespace mirel::test
