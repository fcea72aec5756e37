// The DNS override against a real systemd-resolved, polkitd and dbus-daemon,
// in the private namespaces of resolved_sandbox.sh: which servers answer while
// connected (counted by DNS servers of the test's own), what comes back after
// a restore, the installed helper run by a member of its group and by no one
// else (its /etc/resolv.conf replaced whole, what was there put back), its
// install and uninstall beside another install, resolved going away and
// coming back, a link networkd manages, and a resolved of another network
// namespace. Run only through the sandbox script.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "extension/dns_override.h"
#include "extension/helper_run_guard.h"
#include "extension/installed_state.h"
#include "mirel/base/unique_fd.h"
#include "mirel/tunnel/counter_reservation.h"
#include "platform/tunnel/tunnel_status_line.h"
#include "tests/support/control_characters.h"
#include "tests/support/counting_dns.h"
#include "tests/support/namespace_resolv_conf.h"
#include "tests/support/netns.h"
#include "tests/support/root.h"

namespace mirel::test {
namespace {

using namespace std::chrono_literals;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The sandbox's tunnel link and the routes it carries (its own subnet).
platform::TunnelView sandboxTunnel() {
    return {
        [] { return std::string("vtun0"); },
        [] {
            return std::vector<platform::Ipv4Prefix>{*platform::parseIpv4Prefix("10.199.54.0/24")};
        }};
}

// `resolvectl args...` output, whitespace kept.
std::string resolvectl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"resolvectl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv).output;
}

bool resolvedOnTheBus() {
    return runProgram({"busctl", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus", "NameHasOwner", "s", "org.freedesktop.resolve1"})
               .output.rfind("b true", 0) == 0;
}

unsigned uidOf(const std::string& user) {
    const passwd* entry = ::getpwnam(user.c_str());
    return entry ? entry->pw_uid : 0;
}

// Where the installed helper run by `user` keeps its DNS snapshot.
extension::dnsOverride::location installedStateOf(const std::string& user) {
    return extension::installedDnsStateLocation(uidOf(user));
}

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (check())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return check();
}

// The installed helper's file capabilities, as scripts/install-helper sets them.
constexpr const char* kHelperCapabilities = "cap_net_admin,cap_dac_override,cap_chown+p";

class ResolvedDns : public ::testing::Test {
  protected:
    void SetUp() override {
        MIREL_REQUIRE_ROOT();
        run_ = env("VELMORA_SANDBOX_RUN");
        ASSERT_FALSE(run_.empty()) << "run this test through resolved_sandbox.sh";
        state_ = run_ + "/state";
        backend_ = platform::createResolvedBackend(sandboxTunnel());
        ASSERT_TRUE(backend_) << "resolved of this namespace not found";
    }
    void TearDown() override {
        if (run_.empty())
            return;
        backend_.reset();
        if (!resolvedOnTheBus())
            startResolved();
        for (const char* link : {"vphy0", "vtun0"}) runProgram({"resolvectl", "revert", link});
        std::filesystem::remove_all(state_);
        std::filesystem::remove_all(extension::kInstalledStateDirectory);
    }
    extension::dnsOverride override() {
        return extension::dnsOverride(*backend_, state_, [this](std::string_view text, bool) {
            log_ += std::string(text) + "\n";
        });
    }
    static std::string answer(extension::dnsOverride& dns, const std::string& line) {
        return dns.handleLine(line).value_or("(not a DNS line)");
    }
    // The servers of a link as resolvectl lists them, on one line.
    static std::string serversOf(const std::string& link) {
        std::string text = resolvectl({"dns", link});
        if (const auto colon = text.find("):"); colon != std::string::npos)
            text.erase(0, colon + 2);
        const auto first = text.find_first_not_of(" \n"), last = text.find_last_not_of(" \n");
        return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    }
    // The settings of a link as resolvectl shows them.
    static std::string linkSettings(const std::string& link) {
        return resolvectl({"dns", link}) + resolvectl({"domain", link}) +
               resolvectl({"default-route", link});
    }
    // A program run by `user` (with the groups the group file gives it). A shell of
    // that user runs it: setpriv's own exec may still pass permission checks
    // with root's capabilities.
    ProgramResult runAs(const std::string& user, const std::vector<std::string>& argv) {
        std::vector<std::string> full{"setpriv",           "--reuid=" + user,
                                      "--regid=" + user,   "--init-groups",
                                      "--reset-env",       "--",
                                      "/bin/sh",           "-c",
                                      "exec \"$0\" \"$@\""};
        full.insert(full.end(), argv.begin(), argv.end());
        return runProgram(full);
    }
    // The child case DISABLED_`name` of this program, run by `user` from a
    // copy that holds the file capabilities `capabilities` (setcap's form).
    ProgramResult runChildAs(const std::string& user, const std::string& capabilities,
                             const std::string& name) {
        const std::string folder = run_ + "/capable-bin";
        const std::string copy = folder + "/extension_resolved_tests";
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0755);
        char self[4096] = {};
        if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0 ||
            runProgram({"install", "-m", "0755", self, copy}).status != 0 ||
            runProgram({"setcap", capabilities, copy}).status != 0)
            return {-2, "cannot make a copy with " + capabilities};
        auto result = runAs(user, {copy, "--gtest_filter=ResolvedDnsChild.DISABLED_" + name,
                                   "--gtest_also_run_disabled_tests"});
        std::filesystem::remove_all(folder);
        return result;
    }
    std::string installedHelper() const {
        return env("VELMORA_SANDBOX_PREFIX") + "/bin/VelmoraTunnel";
    }
    void install(const std::string& prefix = env("VELMORA_SANDBOX_PREFIX"),
                 const std::string& group = env("VELMORA_SANDBOX_GROUP")) {
        ASSERT_EQ(::mkdir(prefix.c_str(), 0755) == 0 || errno == EEXIST, true);
        const auto done = runProgram({"bash", MIREL_SOURCE_DIR "/scripts/install-helper",
                                      "--prefix", prefix, "--group", group, VELMORA_TUNNEL});
        ASSERT_EQ(done.status, 0) << done.output;
        installOutput_ = done.output;
    }
    static ProgramResult uninstall(const std::string& prefix, const std::string& group) {
        return runProgram({"bash", MIREL_SOURCE_DIR "/scripts/install-helper", "--uninstall",
                           "--prefix", prefix, "--group", group});
    }
    // /etc/resolv.conf a plain file of root's with `text` (as the sandbox made it).
    static void plainResolvConf(const std::string& text, mode_t mode = 0644) {
        std::filesystem::remove("/etc/resolv.conf");
        std::ofstream("/etc/resolv.conf", std::ios::binary) << text;
        ::chmod("/etc/resolv.conf", mode);
    }
    // The state folder as the member's own (a helper without file capabilities
    // keeps it where its user can write).
    void handStateTo(const std::string& user) {
        ASSERT_EQ(runProgram({"chown", "-R", user + ":" + user, state_}).status, 0);
    }
    // The installed helper's snapshot of `user` as that user's helper leaves it:
    // made with the user's file system uid inside root's folder.
    void handInstalledSnapshotTo(const std::string& user) {
        const auto where = installedStateOf(user);
        const std::string path = where.directory + "/" + where.fileName;
        ASSERT_EQ(::access(path.c_str(), F_OK), 0) << path;
        ASSERT_EQ(runProgram({"chown", user + ":" + user, path}).status, 0);
    }
    // What the helper changes: the tunnel link's settings with
    // systemd-resolved, else /etc/resolv.conf.
    static std::string dnsSettings(bool resolved) {
        return resolved ? linkSettings("vtun0") : readWholeFile("/etc/resolv.conf");
    }
    // An install, with systemd-resolved serving or (`resolved` false) stopped
    // and /etc/resolv.conf the machine's own file.
    void installWith(bool resolved) {
        install();
        if (!resolved) {
            stopResolved();
            plainResolvConf("# the machine's\nnameserver 10.199.53.3\n", 0644);
        }
    }
    // The child case `name` run by the member `user` with the helper's
    // capabilities, until it dies by SIGKILL: polkitd reads the install's rule
    // when it sees the file, so a few tries.
    ProgramResult killedChildOf(const std::string& user, const std::string& name) {
        ProgramResult killed;
        eventually([&] {
            killed = runChildAs(user, kHelperCapabilities, name);
            return killed.status == -1;
        });
        return killed;
    }
    // The last uninstall of an install made by installWith(`resolved`): it
    // succeeds with `before` back and the state folder gone.
    void lastUninstallPutsBack(bool resolved, const std::string& before) {
        const auto removed = uninstall(env("VELMORA_SANDBOX_PREFIX"), env("VELMORA_SANDBOX_GROUP"));
        EXPECT_EQ(removed.status, 0) << removed.output;
        EXPECT_EQ(dnsSettings(resolved), before) << removed.output;
        EXPECT_FALSE(std::filesystem::exists(extension::kInstalledStateDirectory));
        if (!resolved)
            startResolved();
    }
    void stopResolved() {
        std::ifstream file(run_ + "/resolved.pid");
        pid_t pid = 0;
        ASSERT_TRUE(file >> pid);
        ::kill(pid, SIGTERM);
        // Gone, or a zombie of whoever started it: its sockets are closed either way.
        ASSERT_TRUE(eventually([&] {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string id, name, state;
            return !(stat >> id >> name >> state) || state == "Z";
        }));
        ASSERT_TRUE(eventually([] { return !resolvedOnTheBus(); }));
    }
    void startResolved() {
        const std::string program = env("VELMORA_SANDBOX_RESOLVED");
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        std::ofstream(run_ + "/resolved.pid") << pid << "\n";
        ASSERT_TRUE(eventually(resolvedOnTheBus));
    }

    std::string run_, state_, log_, installOutput_;
    std::unique_ptr<platform::SystemDnsBackend> backend_;
};

// networkd's own state file of `link` for as long as it lives, renamed into
// place as networkd does (resolved watches for renames there): resolved then
// refuses every change of the link's DNS settings.
class NetworkdManages {
  public:
    NetworkdManages(const std::string& link, const std::string& settings)
        : path_("/run/systemd/netif/links/" + std::to_string(::if_nametoindex(link.c_str()))) {
        std::ofstream(path_ + ".new") << "ADMIN_STATE=configured\nOPER_STATE=routable\n"
                                      << settings;
        ::rename((path_ + ".new").c_str(), path_.c_str());
    }
    ~NetworkdManages() { std::filesystem::remove(path_); }

  private:
    std::string path_;
};

// Rereads a file on a thread of its own for as long as it lives and keeps
// the first few texts it found that are none of those it was told to expect.
class Rereader {
  public:
    Rereader(std::string path, std::vector<std::string> expected)
        : path_(std::move(path)), expected_(std::move(expected)), thread_([this] { loop(); }) {}
    ~Rereader() { stop(); }
    // Stops it; then `unexpected` and `reads` may be looked at.
    void stop() {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    std::vector<std::string> unexpected;
    int reads = 0;

  private:
    void loop() {
        while (!done_) {
            const std::string text = readWholeFile(path_);
            ++reads;
            if (std::find(expected_.begin(), expected_.end(), text) == expected_.end() &&
                unexpected.size() < 5)
                unexpected.push_back(text);
        }
    }
    std::string path_;
    std::vector<std::string> expected_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// While connected every name goes to the first pushed server and to no other
// link's server nor the global one, whether another link held "~." or only a
// default route; after the restore that link routes names again.
TEST_F(ResolvedDns, NamesGoToThePushedServersFirstAndNowhereElse) {
    const std::string peer = env("VELMORA_SANDBOX_PEER");
    CountingDnsServer physical(peer, "10.199.53.2"), global(peer, "10.199.53.3"),
        first(peer, "10.199.54.2"), second(peer, "10.199.54.3");
    for (const bool physicalHoldsEveryName : {true, false}) {
        SCOPED_TRACE(physicalHoldsEveryName ? "the physical link holds ~." : "a default route");
        ASSERT_EQ(runProgram({"resolvectl", "dns", "vphy0", "10.199.53.2"}).status, 0);
        if (physicalHoldsEveryName) {
            ASSERT_EQ(runProgram({"resolvectl", "domain", "vphy0", "~."}).status, 0);
        }
        const std::string physicalBefore = linkSettings("vphy0");
        EXPECT_TRUE(resolves("before.velmora.example"));
        EXPECT_EQ(first.queries() + second.queries(), 0);

        auto dns = override();
        EXPECT_EQ(answer(dns, "dns services"), "dns services vtun0");
        EXPECT_EQ(answer(dns, "dns set vtun0 10.199.54.2 10.199.54.3"), "dns ok") << log_;
        physical.reset();
        global.reset();
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(resolves("name" + std::to_string(i) + ".velmora.example")) << i;
        EXPECT_GE(first.queries(), 5);
        EXPECT_EQ(second.queries(), 0);
        EXPECT_EQ(physical.queries(), 0);
        EXPECT_EQ(global.queries(), 0);

        EXPECT_EQ(answer(dns, "dns restore vtun0"), "dns ok") << log_;
        EXPECT_FALSE(dns.active());
        EXPECT_EQ(linkSettings("vphy0"), physicalBefore);
        first.reset();
        physical.reset();
        global.reset();
        EXPECT_TRUE(resolves("after.velmora.example"));
        EXPECT_EQ(first.queries(), 0);
        // With default routes only, resolved asks the link's and the global
        // server at once and may drop the slower query.
        EXPECT_GE(physical.queries() + (physicalHoldsEveryName ? 0 : global.queries()), 1);
        runProgram({"resolvectl", "revert", "vphy0"});
    }
}

// A pushed server that the tunnel's routes cover is asked on the tunnel link;
// one they do not cover (the peer answers it on the physical link only, as a
// tunnel's far end drops what is not for its routes) on the link that holds
// the default route, ahead of that link's own server. With both kinds every
// name goes through the tunnel, and the uncovered server answers first what
// the physical link's own domain sends there; with uncovered ones alone the
// physical link answers every name. Everything comes back at the restore.
TEST_F(ResolvedDns, CoveredServersAnswerOnTheTunnelLinkOthersOnTheDefaultRouteLink) {
    const std::string peer = env("VELMORA_SANDBOX_PEER");
    CountingDnsServer physical(peer, "10.199.53.2"), global(peer, "10.199.53.3"),
        uncovered(peer, "10.199.53.4"), covered(peer, "10.199.54.2");
    const auto count = [&] {
        return std::vector<int>{covered.queries(), uncovered.queries(), physical.queries(),
                                global.queries()};
    };
    const auto reset = [&] {
        for (auto* server : {&physical, &global, &uncovered, &covered}) server->reset();
    };
    struct pushed {
        const char* what;
        const char* line;
        const char* tunnelServers;  // as resolvectl shows them
        bool tunnelHoldsEveryName;
        bool physicalHoldsEveryName;
        std::vector<int> names;  // queries of 5 names: covered, uncovered, physical, global
    };
    for (const auto& c : std::vector<pushed>{
             {"both kinds",
              "dns set vtun0 10.199.54.2 10.199.53.4",
              "10.199.54.2",
              true,
              false,
              {5, 0, 0, 0}},
             {"uncovered alone", "dns set vtun0 10.199.53.4", "", false, true, {0, 5, 0, 0}}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(runProgram({"resolvectl", "dns", "vphy0", "10.199.53.2"}).status, 0);
        ASSERT_EQ(runProgram({"resolvectl", "domain", "vphy0", "~.", "~lan.example"}).status, 0);
        const std::string tunnelBefore = linkSettings("vtun0"),
                          physicalBefore = linkSettings("vphy0");

        auto dns = override();
        EXPECT_EQ(answer(dns, c.line), "dns ok") << log_;
        EXPECT_EQ(serversOf("vtun0"), c.tunnelServers);
        EXPECT_EQ(resolvectl({"domain", "vtun0"}).find("~.") != std::string::npos,
                  c.tunnelHoldsEveryName);
        EXPECT_EQ(serversOf("vphy0"), "10.199.53.4 10.199.53.2");
        const std::string physicalDomains = resolvectl({"domain", "vphy0"});
        EXPECT_EQ(physicalDomains.find("~.") != std::string::npos, c.physicalHoldsEveryName)
            << physicalDomains;
        EXPECT_NE(physicalDomains.find("~lan.example"), std::string::npos) << physicalDomains;

        reset();
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(resolves("name" + std::to_string(i) + ".velmora.example")) << i;
        EXPECT_EQ(count(), c.names);
        // The physical link's own domain: its first server, the uncovered one.
        reset();
        EXPECT_TRUE(resolves("printer.lan.example"));
        EXPECT_EQ(count(), (std::vector<int>{0, 1, 0, 0}));
        // resolved's own rule: a reverse name of the physical link's subnet goes
        // to that link as well. resolved asks both links at once and answers
        // with the first reply, so the uncovered server may take its query
        // after the answer: wait for it.
        reset();
        EXPECT_TRUE(resolves("9.53.199.10.in-addr.arpa"));
        EXPECT_TRUE(eventually([&] { return uncovered.queries() >= 1; }));
        EXPECT_EQ(physical.queries(), 0);

        EXPECT_EQ(answer(dns, "dns restore vtun0"), "dns ok") << log_;
        EXPECT_FALSE(dns.active());
        EXPECT_EQ(linkSettings("vtun0"), tunnelBefore);
        EXPECT_EQ(linkSettings("vphy0"), physicalBefore);
        runProgram({"resolvectl", "revert", "vphy0"});
    }
}

// The default-route link has already answered a name through its own server
// (resolved's current server there) when the override puts an uncovered
// server ahead of it: the uncovered server answers what goes to that link from
// then on, and the link's own server again after the restore.
TEST_F(ResolvedDns, AnUncoveredServerAnswersBesideALinkThatHasAnsweredBefore) {
    const std::string peer = env("VELMORA_SANDBOX_PEER");
    CountingDnsServer physical(peer, "10.199.53.2"), uncovered(peer, "10.199.53.4"),
        covered(peer, "10.199.54.2");
    const auto count = [&] {
        return std::vector<int>{covered.queries(), uncovered.queries(), physical.queries()};
    };
    const auto reset = [&] {
        for (auto* server : {&physical, &uncovered, &covered}) server->reset();
    };
    struct pushed {
        const char* what;
        const char* line;
        std::vector<int> names;  // queries of 5 names of the link's domain, 5 others
    };
    for (const auto& c :
         std::vector<pushed>{{"uncovered alone", "dns set vtun0 10.199.53.4", {0, 10, 0}},
                             {"both kinds", "dns set vtun0 10.199.54.2 10.199.53.4", {5, 5, 0}}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(runProgram({"resolvectl", "dns", "vphy0", "10.199.53.2"}).status, 0);
        ASSERT_EQ(runProgram({"resolvectl", "domain", "vphy0", "~lan.example"}).status, 0);
        reset();
        ASSERT_TRUE(resolves("before.lan.example"));
        ASSERT_EQ(physical.queries(), 1);

        auto dns = override();
        EXPECT_EQ(answer(dns, c.line), "dns ok") << log_;
        reset();
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(resolves("printer" + std::to_string(i) + ".lan.example")) << i;
            EXPECT_TRUE(resolves("name" + std::to_string(i) + ".velmora.example")) << i;
        }
        EXPECT_EQ(count(), c.names);

        EXPECT_EQ(answer(dns, "dns restore vtun0"), "dns ok") << log_;
        reset();
        EXPECT_TRUE(resolves("after.lan.example"));
        EXPECT_EQ(count(), (std::vector<int>{0, 0, 1}));
        runProgram({"resolvectl", "revert", "vphy0"});
    }
}

// Another program (a network manager on a new network) sets the servers or
// the domains of the default-route link while the override is in force. The
// restore, at a disconnect, after a helper was killed, or after the override
// was set again, leaves that setting as the other program made it and puts
// back only what the override changed: the rest of that link, the tunnel link.
TEST_F(ResolvedDns, ARestoreLeavesWhatAnotherProgramSetMeanwhile) {
    const std::string index = std::to_string(::if_nametoindex("vphy0"));
    const std::vector<std::string> manager{"busctl", "call", "org.freedesktop.resolve1",
                                           "/org/freedesktop/resolve1",
                                           "org.freedesktop.resolve1.Manager"};
    const auto overD_Bus = [&](std::vector<std::string> call) {
        call.insert(call.begin(), manager.begin(), manager.end());
        return call;
    };
    struct change {
        const char* what;
        bool servers;  // else the domains
        std::vector<std::string> command;
    };
    const std::vector<change> changes{
        {"servers by resolvectl", true, {"resolvectl", "dns", "vphy0", "10.199.53.9"}},
        {"domains by resolvectl", false, {"resolvectl", "domain", "vphy0", "~new.example"}},
        {"servers by SetLinkDNS", true,
         overD_Bus({"SetLinkDNS", "ia(iay)", index, "1", "2", "4", "10", "199", "53", "9"})},
        {"domains by SetLinkDomains", false,
         overD_Bus({"SetLinkDomains", "ia(sb)", index, "1", "new.example", "true"})},
    };
    enum class ending { disconnect, killed, setAgain };
    const char* kEndings[] = {"a disconnect", "kill -9, then --restore-dns",
                              "set again, then a disconnect"};
    for (const char* line : {"dns set vtun0 10.199.54.2", "dns set vtun0 10.199.54.2 10.199.53.4",
                             "dns set vtun0 10.199.53.4"})
        for (const auto& c : changes)
            for (const ending end : {ending::disconnect, ending::killed, ending::setAgain}) {
                SCOPED_TRACE(std::string(line) + ", " + c.what + ", " + kEndings[int(end)]);
                log_.clear();
                ASSERT_EQ(runProgram({"resolvectl", "dns", "vphy0", "10.199.53.2"}).status, 0);
                ASSERT_EQ(runProgram({"resolvectl", "domain", "vphy0", "~lan.example"}).status, 0);
                const std::string tunnelBefore = linkSettings("vtun0"),
                                  serversBefore = resolvectl({"dns", "vphy0"}),
                                  domainsBefore = resolvectl({"domain", "vphy0"});
                if (end == ending::killed) {
                    ::setenv("VELMORA_TEST_DNS_LINE", line, 1);
                    char self[4096] = {};
                    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
                    const auto killed = runProgram(
                        {self, "--gtest_filter=ResolvedDnsChild.DISABLED_SetsALineThenDies",
                         "--gtest_also_run_disabled_tests"});
                    ASSERT_EQ(killed.status, -1) << killed.output;
                } else {
                    auto dns = override();
                    ASSERT_EQ(answer(dns, line), "dns ok") << log_;
                }
                const auto done = runProgram(c.command);
                ASSERT_EQ(done.status, 0) << done.output;
                const std::string theirs = resolvectl({c.servers ? "dns" : "domain", "vphy0"});
                if (end == ending::killed) {
                    const auto restored =
                        runProgram({VELMORA_TUNNEL, "--restore-dns", "--dns-state-dir", state_});
                    EXPECT_EQ(restored.status, 0) << restored.output;
                } else {
                    auto dns = override();
                    if (end == ending::setAgain) {
                        EXPECT_EQ(answer(dns, line), "dns ok") << log_;
                    }
                    EXPECT_EQ(answer(dns, "dns restore vtun0"), "dns ok") << log_;
                }
                EXPECT_FALSE(override().active());
                EXPECT_EQ(resolvectl({"dns", "vphy0"}), c.servers ? theirs : serversBefore);
                EXPECT_EQ(resolvectl({"domain", "vphy0"}), c.servers ? domainsBefore : theirs);
                EXPECT_EQ(linkSettings("vtun0"), tunnelBefore);
                runProgram({"resolvectl", "revert", "vphy0"});
                if (HasFailure())
                    return;
            }
}

// Run by the test above in a process of its own: the override of
// VELMORA_TEST_DNS_LINE, kept in the sandbox's state folder, then SIGKILL.
TEST(ResolvedDnsChild, DISABLED_SetsALineThenDies) {
    auto backend = platform::createResolvedBackend(sandboxTunnel());
    ASSERT_TRUE(backend);
    extension::dnsOverride dns(*backend, env("VELMORA_SANDBOX_RUN") + "/state",
                               [](std::string_view, bool) {});
    ASSERT_EQ(dns.handleLine(env("VELMORA_TEST_DNS_LINE")).value_or(""), "dns ok");
    ::raise(SIGKILL);
}

// An address that resolved will not take (it refuses the whole list for one)
// or that no other host answers at is left out with a log line, and the rest
// takes effect; when none is left the request fails and changes nothing.
TEST_F(ResolvedDns, AnAddressThatCannotServeIsLeftOutAndTheRestTakesEffect) {
    const std::string peer = env("VELMORA_SANDBOX_PEER");
    CountingDnsServer covered(peer, "10.199.54.2");
    const std::string tunnelBefore = linkSettings("vtun0");
    for (const char* bad : {"127.0.0.53", "0.0.0.0", "0.1.2.3", "224.0.0.251", "255.255.255.255",
                            "::1", "::", "ff02::fb", "::ffff:127.0.0.1"}) {
        SCOPED_TRACE(bad);
        log_.clear();
        auto dns = override();
        EXPECT_EQ(answer(dns, std::string("dns set vtun0 ") + bad + " 10.199.54.2"), "dns ok")
            << log_;
        EXPECT_NE(log_.find(std::string("DNS: left out ") + bad + " for vtun0 -- "),
                  std::string::npos)
            << log_;
        EXPECT_EQ(serversOf("vtun0"), "10.199.54.2");
        covered.reset();
        EXPECT_TRUE(resolves("kept.velmora.example"));
        EXPECT_GE(covered.queries(), 1);
        EXPECT_EQ(answer(dns, "dns restore vtun0"), "dns ok") << log_;
        EXPECT_EQ(linkSettings("vtun0"), tunnelBefore);
    }
    auto dns = override();
    EXPECT_EQ(answer(dns, "dns set vtun0 127.0.0.53 0.0.0.0"),
              "dns failed none of the DNS servers can serve vtun0");
    EXPECT_FALSE(dns.active());
    EXPECT_EQ(linkSettings("vtun0"), tunnelBefore);
}

// Servers come back with their port and TLS name, domains and the
// default-route flag as they were, on the tunnel link and on the link that
// gave "~." up and took the server outside the tunnel's routes.
TEST_F(ResolvedDns, EveryLinkComesBackExactly) {
    ASSERT_EQ(
        runProgram({"resolvectl", "dns", "vtun0", "192.0.2.11:5353#dns.example.net", "192.0.2.12"})
            .status,
        0);
    ASSERT_EQ(runProgram({"resolvectl", "domain", "vtun0", "example.net"}).status, 0);
    ASSERT_EQ(runProgram({"resolvectl", "dns", "vphy0", "10.199.53.2:5353#phys.example"}).status,
              0);
    ASSERT_EQ(runProgram({"resolvectl", "domain", "vphy0", "~.", "corp.example"}).status, 0);
    const std::string tunnelBefore = linkSettings("vtun0"), physicalBefore = linkSettings("vphy0");
    ASSERT_NE(tunnelBefore.find("192.0.2.11:5353#dns.example.net"), std::string::npos)
        << tunnelBefore;

    auto dns = override();
    EXPECT_EQ(answer(dns, "dns get vtun0"), "dns servers 192.0.2.11 192.0.2.12");
    EXPECT_EQ(answer(dns, "dns set vtun0 10.199.54.2 10.199.53.4"), "dns ok") << log_;
    EXPECT_NE(linkSettings("vtun0"), tunnelBefore);
    EXPECT_EQ(serversOf("vphy0"), "10.199.53.4 10.199.53.2:5353#phys.example");
    EXPECT_EQ(resolvectl({"domain", "vphy0"}).find("~."), std::string::npos);
    EXPECT_NE(resolvectl({"domain", "vphy0"}).find("corp.example"), std::string::npos);
    EXPECT_EQ(answer(dns, "dns set vtun0 10.199.54.3"), "dns ok");  // reasserted: originals kept

    EXPECT_EQ(answer(dns, "dns restore vtun0"), "dns ok") << log_;
    EXPECT_EQ(linkSettings("vtun0"), tunnelBefore);
    EXPECT_EQ(linkSettings("vphy0"), physicalBefore);
}

// The install step lets the group's members, and no one else, change the
// tunnel link's DNS (only through the link actions the helper uses): the
// installed helper, run by a member after a helper was killed with its
// override in force, puts everything back. The uninstall removes it all.
TEST_F(ResolvedDns, AMemberWithTheInstalledHelperPutsBackWhatAKilledHelperKept) {
    install();
    const std::string rule = "/etc/polkit-1/rules.d/50-velmora-tunnel.rules";
    ASSERT_EQ(::access(rule.c_str(), F_OK), 0);
    ASSERT_EQ(runProgram({"resolvectl", "domain", "vphy0", "~."}).status, 0);
    const std::string tunnelBefore = linkSettings("vtun0"), physicalBefore = linkSettings("vphy0");
    // A process of the override's own code makes the change and dies by SIGKILL.
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const auto killed =
        runProgram({self, "--gtest_filter=ResolvedDnsChild.DISABLED_SetsTheTunnelsServersThenDies",
                    "--gtest_also_run_disabled_tests"});
    ASSERT_EQ(killed.status, -1) << killed.output;
    ASSERT_NE(resolvectl({"dns", "vtun0"}).find("10.199.54.2"), std::string::npos);
    ASSERT_NE(resolvectl({"dns", "vphy0"}).find("10.199.53.4"), std::string::npos);
    const std::string member = env("VELMORA_SANDBOX_MEMBER"),
                      outsider = env("VELMORA_SANDBOX_OUTSIDER");
    ASSERT_TRUE(extension::dnsOverride(*backend_, installedStateOf(member), {}).active());
    handInstalledSnapshotTo(member);

    const auto byOutsider = runAs(outsider, {installedHelper(), "--restore-dns"});
    EXPECT_NE(byOutsider.status, 0) << byOutsider.output;
    EXPECT_NE(linkSettings("vtun0"), tunnelBefore);

    // polkitd reads the new rule when it sees the file: a few tries.
    ProgramResult byMember;
    EXPECT_TRUE(eventually([&] {
        byMember = runAs(member, {installedHelper(), "--restore-dns"});
        return byMember.status == 0;
    })) << byMember.output;
    EXPECT_EQ(linkSettings("vtun0"), tunnelBefore);
    EXPECT_EQ(linkSettings("vphy0"), physicalBefore);
    EXPECT_FALSE(extension::dnsOverride(*backend_, installedStateOf(member), {}).active());

    // With the rule in force: an outsider may not set a link's servers, and a
    // member may not use an action the helper does not need.
    const std::string index = std::to_string(::if_nametoindex("vtun0"));
    const auto outsiderCall =
        runAs(outsider, {"busctl", "call", "org.freedesktop.resolve1", "/org/freedesktop/resolve1",
                         "org.freedesktop.resolve1.Manager", "SetLinkDNS", "ia(iay)", index, "1",
                         "2", "4", "10", "199", "54", "9"});
    EXPECT_NE(outsiderCall.status, 0) << outsiderCall.output;
    EXPECT_EQ(linkSettings("vtun0"), tunnelBefore);
    const auto otherAction =
        runAs(member, {"busctl", "call", "org.freedesktop.resolve1", "/org/freedesktop/resolve1",
                       "org.freedesktop.resolve1.Manager", "SetLinkLLMNR", "is", index, "no"});
    EXPECT_NE(otherAction.status, 0) << "the rule allows more than the link DNS actions";
    const auto allowedAction =
        runAs(member, {"busctl", "call", "org.freedesktop.resolve1", "/org/freedesktop/resolve1",
                       "org.freedesktop.resolve1.Manager", "RevertLink", "i", index});
    EXPECT_EQ(allowedAction.status, 0) << allowedAction.output;

    const auto removed =
        runProgram({"bash", MIREL_SOURCE_DIR "/scripts/install-helper", "--uninstall", "--prefix",
                    env("VELMORA_SANDBOX_PREFIX"), "--group", env("VELMORA_SANDBOX_GROUP")});
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_NE(::access(rule.c_str(), F_OK), 0);
    EXPECT_NE(::access(installedHelper().c_str(), F_OK), 0);
    EXPECT_NE(::access(extension::kInstalledStateDirectory, F_OK), 0);
}

// Run by the test above in a process of its own: the change, kept where the
// member's installed helper keeps it, then SIGKILL.
TEST(ResolvedDnsChild, DISABLED_SetsTheTunnelsServersThenDies) {
    auto backend = platform::createResolvedBackend(sandboxTunnel());
    ASSERT_TRUE(backend);
    extension::dnsOverride dns(*backend, installedStateOf(env("VELMORA_SANDBOX_MEMBER")),
                               [](std::string_view, bool) {});
    ASSERT_EQ(dns.handleLine("dns set vtun0 10.199.54.2 10.199.53.4").value_or(""), "dns ok");
    ::raise(SIGKILL);
}

// Without resolved the installed helper, run by a member, changes
// /etc/resolv.conf (a root-owned file in a root-owned folder) through its
// permitted capabilities: the file keeps its owner and mode. The same program
// without them is refused.
TEST_F(ResolvedDns, AMemberWithTheInstalledHelperPutsResolvConfBack) {
    install();
    stopResolved();
    const std::string original = "# the machine's\nnameserver 10.199.53.3\noptions edns0\n";
    std::ofstream("/etc/resolv.conf", std::ios::binary | std::ios::trunc) << original;
    ::chmod("/etc/resolv.conf", 0644);
    {
        auto backend = platform::createSystemDnsBackend(sandboxTunnel());
        ASSERT_EQ(backend->name(), "resolv.conf");
        extension::dnsOverride dns(*backend, state_, [](std::string_view, bool) {});
        ASSERT_EQ(dns.handleLine("dns set resolv.conf 10.199.54.2").value_or(""), "dns ok");
    }
    handStateTo(env("VELMORA_SANDBOX_MEMBER"));
    const std::string plain = env("VELMORA_SANDBOX_PREFIX") + "/bin/VelmoraTunnel.plain";
    ASSERT_EQ(runProgram({"install", "-m", "0755", VELMORA_TUNNEL, plain}).status, 0);
    const std::string member = env("VELMORA_SANDBOX_MEMBER");
    // The same snapshot where the member's installed helper keeps it.
    const auto where = installedStateOf(member);
    std::filesystem::copy_file(state_ + "/dns-snapshot.json",
                               where.directory + "/" + where.fileName);
    handInstalledSnapshotTo(member);

    const auto withoutCapabilities =
        runAs(member, {plain, "--restore-dns", "--dns-state-dir", state_});
    EXPECT_NE(withoutCapabilities.status, 0);
    EXPECT_NE(withoutCapabilities.output.find("Permission denied"), std::string::npos)
        << withoutCapabilities.output;
    const auto installed = runAs(member, {installedHelper(), "--restore-dns"});
    EXPECT_EQ(installed.status, 0) << installed.output;
    EXPECT_EQ(readWholeFile("/etc/resolv.conf"), original);
    struct stat info {};
    ASSERT_EQ(::stat("/etc/resolv.conf", &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    std::filesystem::remove(plain);
    startResolved();
}

// Without resolved, each change the installed helper makes for a member (an
// override, a restore) puts a whole new /etc/resolv.conf in place, as root's
// file of its old mode: a reader that rereads it all along sees the old text
// or the new, never an empty or a cut one, and each change is a new inode.
TEST_F(ResolvedDns, AMembersHelperReplacesResolvConfWholeEveryTime) {
    install();
    stopResolved();
    std::string head = "# the machine's\n";
    for (int i = 0; i < 60; ++i)
        head += "# line " + std::to_string(i) + " of what the machine's own tools wrote here\n";
    const std::string tail = "options edns0\n";
    const std::string original = head + "nameserver 10.199.53.3\n" + tail;
    const std::string overridden = "nameserver 10.199.54.2\n" + head + tail;
    plainResolvConf(original);
    const std::string member = env("VELMORA_SANDBOX_MEMBER");
    Rereader reader("/etc/resolv.conf", {original, overridden});
    for (int round = 0; round < 8; ++round) {
        for (const bool set : {true, false}) {
            SCOPED_TRACE((set ? "set, round " : "restore, round ") + std::to_string(round));
            // Held open, the replaced file keeps its inode number from reuse.
            const UniqueFd before(::open("/etc/resolv.conf", O_RDONLY | O_CLOEXEC));
            struct stat old {};
            ASSERT_EQ(::fstat(before.get(), &old), 0);
            const auto done = set ? runChildAs(member, kHelperCapabilities, "SetsResolvConf")
                                  : runAs(member, {installedHelper(), "--restore-dns"});
            ASSERT_EQ(done.status, 0) << done.output;
            struct stat now {};
            ASSERT_EQ(::lstat("/etc/resolv.conf", &now), 0);
            EXPECT_NE(now.st_ino, old.st_ino) << "rewritten in place";
            EXPECT_TRUE(S_ISREG(now.st_mode));
            EXPECT_EQ(now.st_uid, 0u);
            EXPECT_EQ(now.st_gid, 0u);
            EXPECT_EQ(now.st_mode & 07777, 0644u);
            EXPECT_EQ(readWholeFile("/etc/resolv.conf"), set ? overridden : original);
        }
    }
    reader.stop();
    EXPECT_GT(reader.reads, 0);
    EXPECT_TRUE(reader.unexpected.empty())
        << reader.unexpected.size()
        << " unexpected texts, the first (" +
               std::to_string(reader.unexpected.empty() ? 0 : reader.unexpected[0].size()) +
               " bytes):\n"
        << (reader.unexpected.empty() ? "" : reader.unexpected[0]);
    for (const auto& entry : std::filesystem::directory_iterator("/etc"))
        EXPECT_EQ(entry.path().filename().string().find(".resolv.conf."), std::string::npos)
            << "left behind: " << entry.path();
    startResolved();
}

// What was at /etc/resolv.conf comes back after a member's helper was killed
// with its override in force and the member's installed helper ran
// --restore-dns: the stub link of a resolved that is down (its target
// missing), a link to a file (which is never written), or a file with its
// bytes and mode.
TEST_F(ResolvedDns, AKilledMembersOverrideComesBackAsWhatWasThere) {
    install();
    stopResolved();
    const std::string member = env("VELMORA_SANDBOX_MEMBER");
    const std::string stub = "/run/systemd/resolve/stub-resolv.conf";
    const std::string linkText = "../run/systemd/resolve/stub-resolv.conf";
    const std::string theirs = "nameserver 10.199.53.3\noptions edns0\n";
    struct start {
        const char* what;
        bool link;
        bool targetExists;
    };
    for (const auto& [what, link, targetExists] :
         std::vector<start>{{"the stub link, its target missing", true, false},
                            {"a link to a file", true, true},
                            {"a file of mode 0664", false, false}}) {
        SCOPED_TRACE(what);
        std::filesystem::remove("/etc/resolv.conf");
        std::filesystem::remove(stub);
        std::filesystem::create_directories("/run/systemd/resolve");
        if (targetExists)
            std::ofstream(stub, std::ios::binary) << theirs;
        if (link)
            ASSERT_EQ(::symlink(linkText.c_str(), "/etc/resolv.conf"), 0);
        else
            plainResolvConf(theirs, 0664);

        const auto killed = runChildAs(member, kHelperCapabilities, "SetsResolvConfThenDies");
        ASSERT_EQ(killed.status, -1) << killed.output;
        struct stat during {};
        ASSERT_EQ(::lstat("/etc/resolv.conf", &during), 0);
        EXPECT_TRUE(S_ISREG(during.st_mode));
        EXPECT_EQ(readWholeFile("/etc/resolv.conf").rfind("nameserver 10.199.54.2\n", 0), 0u);

        const auto restored = runAs(member, {installedHelper(), "--restore-dns"});
        EXPECT_EQ(restored.status, 0) << restored.output;
        struct stat after {};
        ASSERT_EQ(::lstat("/etc/resolv.conf", &after), 0) << "nothing left at /etc/resolv.conf";
        if (link) {
            ASSERT_TRUE(S_ISLNK(after.st_mode));
            EXPECT_EQ(std::filesystem::read_symlink("/etc/resolv.conf").string(), linkText);
        } else {
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_EQ(after.st_mode & 07777, 0664u);
            EXPECT_EQ(readWholeFile("/etc/resolv.conf"), theirs);
        }
        EXPECT_EQ(after.st_uid, 0u);
        EXPECT_EQ(std::filesystem::exists(stub), targetExists);
        if (targetExists) {
            EXPECT_EQ(readWholeFile(stub), theirs);
        }
    }
    plainResolvConf("nameserver 10.199.53.3\n");
    startResolved();
}

// Run as the member from a copy with the helper's capabilities: one override
// of resolv.conf, kept where the member's installed helper keeps it.
void setResolvConfAsTheMember() {
    auto backend = platform::createSystemDnsBackend(sandboxTunnel());
    ASSERT_EQ(backend->name(), "resolv.conf");
    extension::dnsOverride dns(
        *backend, extension::installedDnsStateLocation(::getuid()),
        [](std::string_view text, bool) { std::printf("%.*s\n", int(text.size()), text.data()); });
    ASSERT_EQ(dns.handleLine("dns set resolv.conf 10.199.54.2").value_or(""), "dns ok");
}

TEST(ResolvedDnsChild, DISABLED_SetsResolvConf) {
    setResolvConfAsTheMember();
}

TEST(ResolvedDnsChild, DISABLED_SetsResolvConfThenDies) {
    setResolvConfAsTheMember();
    if (!::testing::Test::HasFatalFailure())
        ::raise(SIGKILL);
}

// A member's helper killed while connected with its DNS override in force
// (its parent killed too, so nothing restores) leaves its run guard's file,
// the member's own and owner-only, in root's folder. Root's --restore-dns in
// that namespace, and the last uninstall without it, still put back exactly
// what was there, with systemd-resolved and with /etc/resolv.conf; so does
// root's restore that names the folder as a shell completes it, with a slash
// after it, or in other words for the same folder.
TEST_F(ResolvedDns, RootPutsBackWhatAKilledMembersHelperKept) {
    const std::string member = env("VELMORA_SANDBOX_MEMBER");
    const std::string guardFile = std::string(extension::kInstalledStateDirectory) +
                                  "/tunnel-helper." + extension::networkNamespaceId() + ".lock";
    const std::string installed = extension::kInstalledStateDirectory;
    const auto settings = dnsSettings;
    struct start {
        const char* what;
        bool resolved;
        bool restoreFirst;  // root's --restore-dns before the uninstall
        // How root's restore names the folder: its arguments, or the variable.
        std::vector<std::string> arguments = {};
        std::string variable = {};
    };
    for (const auto& [what, resolved, restoreFirst, arguments, variable] : std::vector<start>{
             {"resolved, root's restore", true, true},
             {"resolved, the last uninstall", true, false},
             {"resolv.conf, root's restore", false, true},
             {"resolv.conf, the last uninstall", false, false},
             {"resolved, root's restore naming the folder with a slash after it",
              true,
              true,
              {"--dns-state-dir", installed + "/"}},
             {"resolv.conf, root's restore naming the folder in the variable with a slash",
              false,
              true,
              {},
              "VELMORA_TUNNEL_STATE_DIR=" + installed + "/"},
             {"resolved, root's restore naming the folder through . and //",
              true,
              true,
              {"--dns-state-dir", "/var/lib/./velmora-tunnel//"}}}) {
        SCOPED_TRACE(what);
        installWith(resolved);
        const std::string before = settings(resolved);
        const auto killed = killedChildOf(member, "HoldsTheGuardSetsDnsThenDies");
        EXPECT_EQ(killed.status, -1) << killed.output;
        struct stat left {};
        ASSERT_EQ(::lstat(guardFile.c_str(), &left), 0) << "the killed helper left no guard file";
        ASSERT_EQ(left.st_uid, uidOf(member));
        ASSERT_EQ(left.st_mode & 07777, 0600u);
        ASSERT_NE(settings(resolved), before);

        if (restoreFirst) {
            // The same kept in another network namespace is that namespace's to put back.
            const auto where = installedStateOf(member);
            const std::string elsewhere =
                where.directory + "/dns-snapshot." + std::to_string(uidOf(member)) + ".1.json";
            std::filesystem::copy_file(where.directory + "/" + where.fileName, elsewhere);
            const std::string keptElsewhere = readWholeFile(elsewhere);
            std::vector<std::string> restore{"env", variable, installedHelper(), "--restore-dns"};
            if (variable.empty())
                restore.erase(restore.begin(), restore.begin() + 2);
            restore.insert(restore.end(), arguments.begin(), arguments.end());
            const auto restored = runProgram(restore);
            EXPECT_EQ(restored.status, 0) << restored.output;
            EXPECT_EQ(settings(resolved), before) << restored.output;
            EXPECT_FALSE(extension::dnsOverride(*backend_, where, {}).active());
            EXPECT_FALSE(std::filesystem::exists(guardFile));
            EXPECT_EQ(readWholeFile(elsewhere), keptElsewhere);
            std::filesystem::remove(elsewhere);
        }
        lastUninstallPutsBack(resolved, before);
        if (HasFailure())
            break;
    }
}

// A helper root started before the install keeps its run guard in root's run
// folder, not in the folder the install makes: root's restore after the
// install still finds it running and leaves what it set (DNS, rule, routes)
// alone.
TEST_F(ResolvedDns, RootsRestoreSeesAHelperRootStartedBeforeTheInstall) {
    ASSERT_FALSE(std::filesystem::exists(extension::kInstalledStateDirectory));
    const extension::helperRunGuard running;
    ASSERT_EQ(running.state(), extension::helperRunGuard::State::Held) << running.error();
    ASSERT_EQ(extension::helperRunGuard::directory(), "/run/velmora-tunnel");
    install();
    const auto restored = runProgram({VELMORA_TUNNEL, "--restore-dns"});
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_NE(restored.output.find("another tunnel helper runs in this network namespace: what "
                                   "it changed stays until it stops"),
              std::string::npos)
        << restored.output;
}

// The installed helper, run by a member, refuses a state folder the member
// names (argument or variable) with a failed line on its status channel, so
// the desktop program learns why, and exits 2.
TEST_F(ResolvedDns, TheInstalledHelperSaysFailedForAStateFolderItRefuses) {
    install();
    const std::string forged = "/tmp/state\x1b[2J\nVelmoraTunnel[1]: up\xc2\x85x";
    for (const bool argument : {true, false}) {
        SCOPED_TRACE(argument ? "--dns-state-dir" : "VELMORA_TUNNEL_STATE_DIR");
        // Standard output alone comes back.
        const auto run = runAs(
            env("VELMORA_SANDBOX_MEMBER"),
            {"env", "VELMORA_TUNNEL_STATE_DIR=" + std::string(argument ? "" : forged), "sh", "-c",
             argument ? "exec \"$0\" --dns-state-dir \"$1\" 2>/dev/null"
                      : "exec \"$0\" 2>/dev/null",
             installedHelper(), forged});
        EXPECT_EQ(run.status, 2) << run.output;
        const auto line =
            platform::TunnelStatusLine::parse(run.output.substr(0, run.output.find('\n')));
        ASSERT_TRUE(line) << run.output;
        EXPECT_EQ(line->kind, platform::TunnelStatusLine::Kind::Failed);
        EXPECT_NE(line->text.find("is refused"), std::string::npos) << line->text;
        EXPECT_FALSE(test::holdsControlCharacter(run.output, true)) << run.output;
    }
}

// Run by the tests above as a member from a copy with the helper's
// capabilities: what the member's installed helper holds while connected (the
// namespace's run guard, an override with `server` kept where it keeps it),
// then SIGKILL.
void holdTheGuardSetDnsThenDie(const std::string& server) {
    const extension::helperRunGuard guard;
    ASSERT_EQ(guard.state(), extension::helperRunGuard::State::Held) << guard.error();
    auto backend = platform::createSystemDnsBackend(sandboxTunnel());
    const std::string service = backend->name() == "resolv.conf" ? "resolv.conf" : "vtun0";
    extension::dnsOverride dns(
        *backend, extension::installedDnsStateLocation(::getuid()),
        [](std::string_view text, bool) { std::printf("%.*s\n", int(text.size()), text.data()); });
    ASSERT_EQ(dns.handleLine("dns set " + service + " " + server).value_or(""), "dns ok");
    ::raise(SIGKILL);
}

TEST(ResolvedDnsChild, DISABLED_HoldsTheGuardSetsDnsThenDies) {
    holdTheGuardSetDnsThenDie("10.199.54.2");
}

TEST(ResolvedDnsChild, DISABLED_HoldsTheGuardSetsOtherDnsThenDies) {
    holdTheGuardSetDnsThenDie("10.199.54.3");
}

// Two members' helpers killed one after the other in this namespace, each with
// its override in force: the second one's snapshot keeps the first one's
// servers as what was there. Root's --restore-dns, and the last uninstall
// without it, put back what was there before the first of them, whichever
// uid was killed first, with systemd-resolved and with /etc/resolv.conf.
TEST_F(ResolvedDns, RootPutsBackWhatWasThereBeforeTwoKilledMembers) {
    const std::string lower = env("VELMORA_SANDBOX_MEMBER");
    const std::string higher = env("VELMORA_SANDBOX_SECOND_MEMBER");
    ASSERT_LT(uidOf(lower), uidOf(higher));
    const auto settings = dnsSettings;
    struct turn {
        const char* what;
        bool resolved;
        bool lowerFirst;    // the lower uid's helper killed first
        bool restoreFirst;  // root's --restore-dns before the uninstall
    };
    for (const auto& [what, resolved, lowerFirst, restoreFirst] : std::vector<turn>{
             {"resolved, lower uid first, root's restore", true, true, true},
             {"resolved, lower uid first, the last uninstall", true, true, false},
             {"resolved, higher uid first, root's restore", true, false, true},
             {"resolved, higher uid first, the last uninstall", true, false, false},
             {"resolv.conf, lower uid first, root's restore", false, true, true},
             {"resolv.conf, lower uid first, the last uninstall", false, true, false},
             {"resolv.conf, higher uid first, root's restore", false, false, true},
             {"resolv.conf, higher uid first, the last uninstall", false, false, false}}) {
        SCOPED_TRACE(what);
        installWith(resolved);
        const std::string before = settings(resolved);
        const auto first =
            killedChildOf(lowerFirst ? lower : higher, "HoldsTheGuardSetsDnsThenDies");
        EXPECT_EQ(first.status, -1) << first.output;
        const std::string afterFirst = settings(resolved);
        ASSERT_NE(afterFirst, before);
        const auto second =
            killedChildOf(lowerFirst ? higher : lower, "HoldsTheGuardSetsOtherDnsThenDies");
        ASSERT_EQ(second.status, -1) << second.output;
        ASSERT_NE(settings(resolved), afterFirst);

        if (restoreFirst) {
            const auto restored = runProgram({installedHelper(), "--restore-dns"});
            EXPECT_EQ(restored.status, 0) << restored.output;
            EXPECT_EQ(settings(resolved), before) << restored.output;
            for (const auto& member : {lower, higher})
                EXPECT_FALSE(
                    extension::dnsOverride(*backend_, installedStateOf(member), {}).active());
        }
        lastUninstallPutsBack(resolved, before);
        if (HasFailure())
            break;
    }
}

// Two installs share the state folder and the polkit rule: uninstalling one
// leaves both, with what members kept, to the other. The last uninstall puts
// back what a member's killed helper kept in this namespace, refuses while the
// folder keeps another namespace's settings (naming the file, removing
// nothing else), and then removes the folder, the rule and the bin folders
// the installs made.
TEST_F(ResolvedDns, UninstallPutsBackWhatIsKeptAndLeavesSharedPartsToAnotherInstall) {
    const std::string first = env("VELMORA_SANDBOX_PREFIX") + "-first";
    const std::string second = env("VELMORA_SANDBOX_PREFIX") + "-second";
    const std::string group = env("VELMORA_SANDBOX_GROUP"), secondGroup = "velmora-second";
    struct removePrefixes {
        std::vector<std::string> paths;
        ~removePrefixes() {
            for (const auto& p : paths) std::filesystem::remove_all(p);
        }
    } done{{first, second}};
    install(first, group);
    install(second, secondGroup);
    const std::string rule = "/etc/polkit-1/rules.d/50-velmora-tunnel.rules";
    EXPECT_NE(readWholeFile(rule).find("\"" + secondGroup + "\""), std::string::npos);
    EXPECT_NE(readWholeFile(rule).find("\"" + group + "\""), std::string::npos);
    stopResolved();
    const std::string original = "# the machine's\nnameserver 10.199.53.3\n";
    plainResolvConf(original);
    const std::string member = env("VELMORA_SANDBOX_MEMBER");
    const auto killed = runChildAs(member, kHelperCapabilities, "SetsResolvConfThenDies");
    ASSERT_EQ(killed.status, -1) << killed.output;
    const std::string overridden = readWholeFile("/etc/resolv.conf");
    ASSERT_NE(overridden, original);
    const auto where = installedStateOf(member);
    const std::string kept = where.directory + "/" + where.fileName;
    // The same kept by the member's helper in a network namespace that is not this one.
    const std::string elsewhere =
        where.directory + "/dns-snapshot." + std::to_string(uidOf(member)) + ".1.json";
    std::filesystem::copy_file(kept, elsewhere);

    const auto secondGone = uninstall(second, secondGroup);
    EXPECT_EQ(secondGone.status, 0) << secondGone.output;
    EXPECT_FALSE(std::filesystem::exists(second + "/bin")) << "the bin folder it made stays";
    EXPECT_TRUE(std::filesystem::exists(first + "/bin/VelmoraTunnel"));
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_TRUE(std::filesystem::exists(elsewhere));
    EXPECT_EQ(readWholeFile(rule).find(secondGroup), std::string::npos) << readWholeFile(rule);
    EXPECT_NE(readWholeFile(rule).find("\"" + group + "\""), std::string::npos);
    EXPECT_NE(runProgram({"getent", "group", secondGroup}).status, 0) << "the group it made stays";
    EXPECT_EQ(readWholeFile("/etc/resolv.conf"), overridden);

    const auto refused = uninstall(first, group);
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find(elsewhere), std::string::npos) << refused.output;
    EXPECT_EQ(readWholeFile("/etc/resolv.conf"), original) << refused.output;
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_TRUE(std::filesystem::exists(elsewhere));
    EXPECT_TRUE(std::filesystem::exists(first + "/bin/VelmoraTunnel"));
    EXPECT_TRUE(std::filesystem::exists(rule));

    std::filesystem::remove(elsewhere);
    const auto last = uninstall(first, group);
    EXPECT_EQ(last.status, 0) << last.output;
    EXPECT_FALSE(std::filesystem::exists(extension::kInstalledStateDirectory));
    EXPECT_FALSE(std::filesystem::exists(rule));
    EXPECT_FALSE(std::filesystem::exists(first + "/bin"));
    EXPECT_EQ(runProgram({"getent", "group", group}).status, 0) << "a group it did not make went";
    startResolved();
}

// What the install says membership grants is what a member can do: set the
// servers of a link the helper never touches, without the helper. The README
// says the same.
TEST_F(ResolvedDns, TheInstallSaysWhatMembershipGrants) {
    install();
    const auto oneLine = [](std::string text) {
        std::string out;
        for (const char c : text)
            if (!std::isspace(static_cast<unsigned char>(c)) || (!out.empty() && out.back() != ' '))
                out += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
        return out;
    };
    const std::string grant =
        "with or without the helper, the DNS servers, routing domains and default-route flag of "
        "every link that systemd-resolved manages, and the revert of any link";
    EXPECT_NE(oneLine(installOutput_).find(grant), std::string::npos) << installOutput_;
    EXPECT_NE(oneLine(readWholeFile(MIREL_SOURCE_DIR "/README.md")).find(grant), std::string::npos);
    const std::string index = std::to_string(::if_nametoindex("vphy0"));
    // polkitd reads a rule when it sees the file: a few tries.
    ProgramResult physical;
    EXPECT_TRUE(eventually([&] {
        physical = runAs(env("VELMORA_SANDBOX_MEMBER"),
                         {"busctl", "call", "org.freedesktop.resolve1", "/org/freedesktop/resolve1",
                          "org.freedesktop.resolve1.Manager", "SetLinkDNS", "ia(iay)", index, "1",
                          "2", "4", "10", "199", "53", "9"});
        return physical.status == 0;
    })) << physical.output;
    EXPECT_NE(resolvectl({"dns", "vphy0"}).find("10.199.53.9"), std::string::npos);
}

// The installed helper writes its snapshot back with raised capabilities, so
// a member reaches it only through the helper: the member can neither read nor
// write it, and a snapshot of the member's own making (named on the command
// line, in the environment, or in the member's state folder) is refused or
// never read: the restore puts back the machine's own file.
TEST_F(ResolvedDns, AMemberCannotChangeWhatTheInstalledHelperPutsBack) {
    install();
    struct stat folder {};
    ASSERT_EQ(::lstat(extension::kInstalledStateDirectory, &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, 0u);
    EXPECT_EQ(folder.st_gid, 0u);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    stopResolved();
    const std::string original = "# the machine's\nnameserver 10.199.53.3\n";
    std::ofstream("/etc/resolv.conf", std::ios::binary | std::ios::trunc) << original;
    const std::string member = env("VELMORA_SANDBOX_MEMBER");
    const auto where = installedStateOf(member);
    const std::string snapshot = where.directory + "/" + where.fileName;
    {
        auto backend = platform::createSystemDnsBackend(sandboxTunnel());
        ASSERT_EQ(backend->name(), "resolv.conf");
        extension::dnsOverride dns(*backend, where, [](std::string_view, bool) {});
        ASSERT_EQ(dns.handleLine("dns set resolv.conf 10.199.54.2").value_or(""), "dns ok");
    }
    handInstalledSnapshotTo(member);
    const std::string overridden = readWholeFile("/etc/resolv.conf");
    ASSERT_NE(overridden, original);

    // What the member would have written into /etc/resolv.conf.
    const std::string planted = run_ + "/planted";
    std::filesystem::create_directories(planted + "/velmora-tunnel");
    std::ofstream(planted + "/velmora-tunnel/dns-snapshot.json")
        << R"({"backends": {"resolv.conf": {"resolv.conf": "6576696c0a"}}})";
    ASSERT_EQ(runProgram({"chown", "-R", member + ":" + member, planted}).status, 0);

    for (const auto& step : std::vector<std::string>{"printf evil > " + snapshot, "cat " + snapshot,
                                                     "ls " + where.directory, "rm -f " + snapshot,
                                                     "ln -s /tmp " + where.directory + "/x"}) {
        SCOPED_TRACE(step);
        EXPECT_NE(runAs(member, {"/bin/sh", "-c", step}).status, 0);
    }
    for (const auto& refused : std::vector<std::vector<std::string>>{
             {installedHelper(), "--restore-dns", "--dns-state-dir", planted + "/velmora-tunnel"},
             {"env", "VELMORA_TUNNEL_STATE_DIR=" + planted + "/velmora-tunnel", installedHelper(),
              "--restore-dns"}}) {
        const auto result = runAs(member, refused);
        EXPECT_EQ(result.status, 2) << result.output;
        EXPECT_NE(result.output.find("is refused: the installed helper keeps its state in "
                                     "/var/lib/velmora-tunnel"),
                  std::string::npos)
            << result.output;
        EXPECT_EQ(readWholeFile("/etc/resolv.conf"), overridden);
    }
    // The member's own state folder is never read for the snapshot.
    const auto restored =
        runAs(member, {"env", "XDG_STATE_HOME=" + planted, installedHelper(), "--restore-dns"});
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_EQ(readWholeFile("/etc/resolv.conf"), original);
    EXPECT_NE(::access(snapshot.c_str(), F_OK), 0);
    std::filesystem::remove_all(planted);
    startResolved();
}

// The counter floor of the installed helper run by a member lives in root's
// folder too: the helper's own way in (a capability raised on the thread that
// reserves) stores it there, the member cannot lower it by hand, and without
// the folder the helper refuses to start and says what to run.
TEST_F(ResolvedDns, AMembersCounterFloorIsOutOfTheMembersReach) {
    install();
    const std::string member = env("VELMORA_SANDBOX_MEMBER");
    const std::string floor = extension::installedCounterFloorPath(uidOf(member));
    std::ofstream(floor) << "5000000000\n";
    ASSERT_EQ(runProgram({"chown", member + ":" + member, floor}).status, 0);

    // This program with the helper's capability, run by the member.
    const auto child = runChildAs(member, "cap_dac_override+p", "ReservesCounters");
    EXPECT_EQ(child.status, 0) << child.output;
    // Reserved above the stored floor, by the member's run.
    EXPECT_GT(std::stoull(readWholeFile(floor)), 5000000000ull) << readWholeFile(floor);

    const std::string stored = readWholeFile(floor);
    for (const auto& step : std::vector<std::string>{"printf 0 > " + floor, "rm -f " + floor,
                                                     "mv " + floor + " " + floor + ".x"}) {
        SCOPED_TRACE(step);
        EXPECT_NE(runAs(member, {"/bin/sh", "-c", step}).status, 0);
    }
    EXPECT_EQ(readWholeFile(floor), stored);

    std::filesystem::remove_all(extension::kInstalledStateDirectory);
    const auto withoutFolder = runAs(member, {installedHelper(), "--options-timeout", "1"});
    EXPECT_EQ(withoutFolder.status, 1) << withoutFolder.output;
    EXPECT_NE(withoutFolder.output.find("the state directory /var/lib/velmora-tunnel is missing: "
                                        "install the helper with sudo bash scripts/install-helper"),
              std::string::npos)
        << withoutFolder.output;
}

// Run by the test above as the member, with CAP_DAC_OVERRIDE permitted alone:
// the floor is reached through the helper's way in, on every thread that
// reserves.
TEST(ResolvedDnsChild, DISABLED_ReservesCounters) {
    const std::string path = extension::installedCounterFloorPath(::getuid());
    ASSERT_NE(::access(path.c_str(), R_OK), 0) << "the member reaches the floor by itself";
    counterReservation floor(path, 100, extension::reachInstalledState);
    std::string error;
    const auto first = floor.reserveFirst(1, error);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(first->first, 5000000000ull);  // the stored floor, read
    counterReservation::range next;
    std::thread([&] {
        EXPECT_EQ(floor.reserveAfter(first->end, next), counterReservation::growth::reserved);
    }).join();
    std::ifstream in;
    {
        const auto access = extension::reachInstalledState();
        in.open(path);
    }
    std::uint64_t stored = 0;
    ASSERT_TRUE(in >> stored);
    EXPECT_EQ(stored, next.end);
}

// While resolved is away its kept state stays (a restore says so and fails),
// and once it is back the same restore puts everything back.
TEST_F(ResolvedDns, KeptStateWaitsForResolvedAndComesBackAfterARestart) {
    ASSERT_EQ(runProgram({"resolvectl", "domain", "vphy0", "~."}).status, 0);
    const std::string tunnelBefore = linkSettings("vtun0"), physicalBefore = linkSettings("vphy0");
    {
        auto dns = override();
        ASSERT_EQ(answer(dns, "dns set vtun0 10.199.54.2 10.199.53.4"), "dns ok") << log_;
    }
    backend_.reset();
    stopResolved();
    const std::string resolvConf = readWholeFile("/etc/resolv.conf");
    const auto whileDown = runProgram({VELMORA_TUNNEL, "--restore-dns", "--dns-state-dir", state_});
    EXPECT_NE(whileDown.status, 0);
    EXPECT_NE(whileDown.output.find("stays kept until it serves this system again"),
              std::string::npos)
        << whileDown.output;
    EXPECT_EQ(readWholeFile("/etc/resolv.conf"), resolvConf);
    startResolved();
    // resolved keeps a link's settings across its restart.
    EXPECT_NE(resolvectl({"dns", "vtun0"}).find("10.199.54.2"), std::string::npos);
    EXPECT_NE(resolvectl({"dns", "vphy0"}).find("10.199.53.4"), std::string::npos);
    const auto back = runProgram({VELMORA_TUNNEL, "--restore-dns", "--dns-state-dir", state_});
    EXPECT_EQ(back.status, 0) << back.output;
    EXPECT_EQ(linkSettings("vtun0"), tunnelBefore);
    EXPECT_EQ(linkSettings("vphy0"), physicalBefore);
    backend_ = platform::createResolvedBackend(sandboxTunnel());
}

// A link that systemd-networkd manages keeps its settings: the override says
// why it cannot take "~." from it, and leaves nothing changed and nothing kept.
TEST_F(ResolvedDns, ALinkNetworkdManagesGetsAClearErrorAndNothingChanges) {
    const NetworkdManages managed("vphy0", "DNS=10.199.53.2\nROUTE_DOMAINS=.\n");
    ASSERT_TRUE(eventually([] {
        return resolvectl({"domain", "vphy0"}).find("~.") != std::string::npos;
    })) << resolvectl({"status", "vphy0"});
    const std::string tunnelBefore = linkSettings("vtun0");

    auto dns = override();
    EXPECT_EQ(answer(dns, "dns set vtun0 10.199.54.2"),
              "dns failed systemd-resolved will not change vphy0: systemd-networkd manages its "
              "DNS settings (LinkBusy)")
        << log_;
    EXPECT_FALSE(dns.active());
    EXPECT_EQ(linkSettings("vtun0"), tunnelBefore);
}

// When the default-route link is networkd's, the server outside the tunnel's
// routes is left out with a log line saying why, and the covered one serves.
TEST_F(ResolvedDns, ADefaultRouteLinkNetworkdManagesLeavesTheUncoveredServerOut) {
    const NetworkdManages managed("vphy0", "DNS=10.199.53.2\n");
    ASSERT_TRUE(eventually([] { return serversOf("vphy0") == "10.199.53.2"; }))
        << resolvectl({"status", "vphy0"});
    const std::string tunnelBefore = linkSettings("vtun0"), physicalBefore = linkSettings("vphy0");

    auto dns = override();
    EXPECT_EQ(answer(dns, "dns set vtun0 10.199.54.2 10.199.53.4"), "dns ok") << log_;
    EXPECT_NE(log_.find("DNS: vtun0: left out 10.199.53.4 -- systemd-resolved will not change "
                        "vphy0: systemd-networkd manages its DNS settings (LinkBusy)"),
              std::string::npos)
        << log_;
    EXPECT_EQ(serversOf("vtun0"), "10.199.54.2");
    EXPECT_EQ(linkSettings("vphy0"), physicalBefore);
    EXPECT_EQ(answer(dns, "dns restore vtun0"), "dns ok") << log_;
    EXPECT_EQ(linkSettings("vtun0"), tunnelBefore);
}

// From another network namespace the same bus leads to this resolved, whose
// link indexes are not that namespace's: it is not used there.
TEST_F(ResolvedDns, TheResolvedOfAnotherNamespaceIsNeverUsed) {
    std::thread([] {
        EnterNetns inside(env("VELMORA_SANDBOX_PEER"));
        EXPECT_EQ(platform::createResolvedBackend(
                      platform::TunnelView{[] { return std::string("vtun1"); }, {}}),
                  nullptr);
        EXPECT_EQ(platform::createSystemDnsBackend(
                      platform::TunnelView{[] { return std::string("vtun1"); }, {}})
                      ->name(),
                  "resolv.conf");
    }).join();
}

// Refused install folders: one another user owns, one above it that others
// may write, and a bin folder its group may write.
TEST_F(ResolvedDns, InstallRefusesAFolderOthersCouldWrite) {
    const std::string base = env("VELMORA_SANDBOX_PREFIX") + "-refused";
    struct removeBase {
        std::string path;
        ~removeBase() { std::filesystem::remove_all(path); }
    } done{base};
    struct folder {
        std::string prefix;
        std::vector<std::vector<std::string>> setUp;
    };
    const std::vector<folder> refused = {
        {base + "/owned/p", {{"chown", env("VELMORA_SANDBOX_OUTSIDER"), base + "/owned"}}},
        {base + "/open/p", {{"chmod", "0777", base + "/open"}}},
        {base + "/sticky/p", {{"chmod", "1777", base + "/sticky"}}},
        {base + "/groupbin/p", {{"chmod", "0775", base + "/groupbin/p/bin"}}},
    };
    for (const auto& f : refused) {
        SCOPED_TRACE(f.prefix);
        std::filesystem::create_directories(f.prefix + "/bin");
        for (const auto& step : f.setUp) ASSERT_EQ(runProgram(step).status, 0);
        const auto result =
            runProgram({"bash", MIREL_SOURCE_DIR "/scripts/install-helper", "--prefix", f.prefix,
                        "--group", env("VELMORA_SANDBOX_GROUP"), VELMORA_TUNNEL});
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(result.output.find("refused"), std::string::npos) << result.output;
        EXPECT_NE(::access((f.prefix + "/bin/VelmoraTunnel").c_str(), F_OK), 0);
    }
    std::filesystem::create_directories(base + "/good/p");
    const auto accepted =
        runProgram({"bash", MIREL_SOURCE_DIR "/scripts/install-helper", "--prefix",
                    base + "/good/p", "--group", env("VELMORA_SANDBOX_GROUP"), VELMORA_TUNNEL});
    EXPECT_EQ(accepted.status, 0) << accepted.output;
    runProgram({"bash", MIREL_SOURCE_DIR "/scripts/install-helper", "--uninstall", "--prefix",
                base + "/good/p", "--group", env("VELMORA_SANDBOX_GROUP")});
}

}  // namespace
}  // namespace mirel::test
