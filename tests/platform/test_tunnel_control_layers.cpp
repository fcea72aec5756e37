// The layers the main window connects through: the configuration store, the
// helper activation, the DNS lines and backends, and the tunnel connection
// with a fake helper program (ordered statuses on the owner's thread, a helper
// that dies, requests, and a helper left by an earlier run).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mirel/base/unique_fd.h"
#include "platform/dns/dns_backend.h"
#include "platform/dns/dns_request_line.h"
#include "platform/dns/helper_dns_backend.h"
#include "platform/tunnel/helper_activation.h"
#include "platform/tunnel/linux/helper_run_record.h"
#include "platform/tunnel/tunnel_configuration_store.h"
#include "platform/tunnel/tunnel_connection.h"

namespace mirel::platform {
namespace {

using namespace std::chrono_literals;

// A fresh directory, removed with all it holds when the test is done with it.
struct ScratchDir {
    ScratchDir() {
        std::string dir = ::testing::TempDir() + "tunnel_control_XXXXXX";
        if (::mkdtemp(dir.data()))
            path = dir;
    }
    ~ScratchDir() {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string path;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(FileConfigurationStore, SavesLoadsAndRemovesOwnerOnly) {
    const ScratchDir scratch;
    const std::string path = scratch.path + "/deep/config/tunnel-configurations.json";
    auto store = createFileConfigurationStore(path);
    std::vector<TunnelConfiguration> all;
    ASSERT_EQ(store->loadAll(all), "");  // nothing saved yet is not an error
    EXPECT_TRUE(all.empty());
    EXPECT_TRUE(store->isEnabled("MIREL—VPN"));

    TunnelConfiguration first{{}, "MIREL—VPN", "bundle", {{"port", "1"}}, "1.1.1.1", true};
    TunnelConfiguration second{{}, "MIREL—VPN", "bundle", {}, "1.1.1.1", false};
    ASSERT_EQ(store->save(first), "");
    ASSERT_EQ(store->save(second), "");
    EXPECT_FALSE(first.identifier.empty());
    EXPECT_NE(first.identifier, second.identifier);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_EQ(store->loadAll(all), "");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], first);                    // order of first saving, every field kept
    EXPECT_TRUE(store->isEnabled("MIREL—VPN"));  // the first of that description decides

    TunnelConfiguration reloaded{first.identifier, {}, {}, {}, {}, false};
    ASSERT_EQ(store->load(reloaded), "");
    EXPECT_EQ(reloaded, first);
    ASSERT_EQ(store->remove(first), "");
    EXPECT_NE(store->remove(first), "");  // gone already
    EXPECT_NE(store->load(reloaded), "");
    ASSERT_EQ(store->loadAll(all), "");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(store->isEnabled("MIREL—VPN"));

    writeFile(path, "{\"configurations\": [{\"enabled\": \"yes\"}]}");
    EXPECT_NE(store->loadAll(all), "");  // a member of the wrong type fails, nothing half-read
    EXPECT_EQ(all.size(), 1u);
}

TEST(HelperActivator, JudgesPresenceRootAndFileCapability) {
    const ScratchDir scratch;
    const std::string& dir = scratch.path;
    EXPECT_EQ(createHelperActivator(dir + "/missing", true)->activate().result,
              ActivationResult::Failed);
    const std::string plain = dir + "/plain";
    writeFile(plain, "data");
    ::chmod(plain.c_str(), 0644);
    EXPECT_EQ(createHelperActivator(plain, true)->activate().result, ActivationResult::Failed);

    const std::string helper = dir + "/VelmoraTunnel";
    writeFile(helper, "#!/bin/true\n");
    ::chmod(helper.c_str(), 0755);
    EXPECT_EQ(createHelperActivator(helper, true)->activate().result, ActivationResult::Completed);
    const auto approval = createHelperActivator(helper, false)->activate();
    EXPECT_EQ(approval.result, ActivationResult::NeedsApproval);
    // Never a capability on whatever copy was found: the supported install.
    EXPECT_EQ(approval.grantCommand, "sudo bash scripts/install-helper");

    // The capability as setcap writes it: CAP_NET_ADMIN permitted, effective flag.
    vfs_cap_data caps{};
    caps.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    caps.data[0].permitted = 1u << CAP_NET_ADMIN;
    if (::setxattr(helper.c_str(), "security.capability", &caps, XATTR_CAPS_SZ_2, 0) != 0)
        GTEST_SKIP() << "this file system keeps no file capabilities";
    EXPECT_EQ(createHelperActivator(helper, false)->activate().result, ActivationResult::Completed);
    // As the install step writes it: permitted only, the helper raises it itself.
    caps.magic_etc = VFS_CAP_REVISION_2;
    ASSERT_EQ(::setxattr(helper.c_str(), "security.capability", &caps, XATTR_CAPS_SZ_2, 0), 0);
    EXPECT_EQ(createHelperActivator(helper, false)->activate().result, ActivationResult::Completed);
    caps.data[0].permitted = 1u << CAP_NET_RAW;
    ASSERT_EQ(::setxattr(helper.c_str(), "security.capability", &caps, XATTR_CAPS_SZ_2, 0), 0);
    EXPECT_EQ(createHelperActivator(helper, false)->activate().result,
              ActivationResult::NeedsApproval);
}

// Each case of the helper, told apart, with the one command that mends it.
TEST(HelperActivator, TellsTheCasesApartAndNamesTheirCommand) {
    HelperFacts installed;
    installed.wanted = "VelmoraTunnel";
    installed.path = "/usr/local/bin/VelmoraTunnel";
    installed.regularFile = true;
    installed.runnable = true;
    installed.netAdminCapability = true;
    installed.userName = "alice";
    installed.groupName = "velmora-tunnel";
    HelperFacts notInGroup = installed;
    notInGroup.runnable = false;
    notInGroup.netAdminCapability = false;
    notInGroup.groupMayRun = true;
    struct Case {
        const char* name;
        std::function<void(HelperFacts&)> change;
        ActivationResult result;
        std::string command;
        std::string why;  // a part of the log's reason
    };
    const std::string install = "sudo bash scripts/install-helper";
    const Case cases[] = {
        {"the supported install", [](HelperFacts&) {}, ActivationResult::Completed, "", ""},
        {"as root without capability",
         [](HelperFacts& f) {
             f.netAdminCapability = false;
             f.asRoot = true;
         },
         ActivationResult::Completed, "", ""},
        {"found nowhere", [](HelperFacts& f) { f = {.wanted = "VelmoraTunnel"}; },
         ActivationResult::Failed, install, "VelmoraTunnel is not installed"},
        {"a folder in its place", [](HelperFacts& f) { f.regularFile = false; },
         ActivationResult::Failed, install, "not installed"},
        {"a copy without capability", [](HelperFacts& f) { f.netAdminCapability = false; },
         ActivationResult::NeedsApproval, install, "lacks CAP_NET_ADMIN"},
        {"not in its group", [&](HelperFacts& f) { f = notInGroup; },
         ActivationResult::NotPermitted, "sudo usermod -aG velmora-tunnel alice",
         "alice is not in the group velmora-tunnel"},
        {"joined the group after this login: only a new desktop login helps",
         [&](HelperFacts& f) {
             f = notInGroup;
             f.inGroupDatabase = true;
         },
         ActivationResult::AwaitsNewLogin, "", "after this login began"},
        {"run from a build tree: the source folder's script, by its path",
         [](HelperFacts& f) {
             f.netAdminCapability = false;
             f.install.sourceFolder = "/home/al/src/mirel client";
         },
         ActivationResult::NeedsApproval,
         "sudo bash '/home/al/src/mirel client/scripts/install-helper'", "lacks CAP_NET_ADMIN"},
        {"installed under the default prefix: the install again",
         [](HelperFacts& f) {
             f = {.wanted = "VelmoraTunnel"};
             f.install.prefix = "/usr/local";
         },
         ActivationResult::Failed, "sudo bash scripts/install", "not installed"},
        {"installed under another prefix: the install again, there",
         [](HelperFacts& f) {
             f.netAdminCapability = false;
             f.install.prefix = "/opt/velmora";
         },
         ActivationResult::NeedsApproval, "sudo bash scripts/install --prefix /opt/velmora",
         "lacks CAP_NET_ADMIN"},
        {"installed: the group's command stays the usermod line",
         [&](HelperFacts& f) {
             f = notInGroup;
             f.install.prefix = "/opt/velmora";
         },
         ActivationResult::NotPermitted, "sudo usermod -aG velmora-tunnel alice", ""},
        {"in the group, yet not runnable",
         [&](HelperFacts& f) {
             f = notInGroup;
             f.inGroupNow = true;
         },
         ActivationResult::Failed, install, "is not executable"},
        {"its group may not run it either",
         [&](HelperFacts& f) {
             f = notInGroup;
             f.groupMayRun = false;
         },
         ActivationResult::Failed, install, "is not executable"},
        {"names that are not plain words are quoted",
         [&](HelperFacts& f) {
             f = notInGroup;
             f.userName = "o'brien $(id)";
             f.groupName = "-tunnel";
         },
         ActivationResult::NotPermitted, "sudo usermod -aG '-tunnel' 'o'\\''brien $(id)'", ""},
    };
    for (const Case& c : cases) {
        HelperFacts facts = installed;
        c.change(facts);
        const ActivationOutcome outcome = judgeHelper(facts);
        EXPECT_EQ(outcome.result, c.result) << c.name;
        EXPECT_EQ(outcome.grantCommand, c.command) << c.name;
        EXPECT_NE(outcome.error.find(c.why), std::string::npos) << c.name << ": " << outcome.error;
        EXPECT_EQ(outcome.grantCommand.find("setcap"), std::string::npos) << c.name;
        // An installed program's administrator mends it; a build tree's user runs it.
        EXPECT_EQ(outcome.installedProgram,
                  facts.install.sourceFolder.empty() && !facts.install.prefix.empty())
            << c.name;
    }
}

TEST(DnsLines, RequestsAndAnswersRoundTripAndHostileOnesAreRefused) {
    using Kind = DnsRequestLine::Kind;
    const std::pair<DnsRequestLine, const char*> requests[] = {
        {{Kind::Services, {}, {}}, "dns services"},
        {{Kind::Get, "eth0", {}}, "dns get eth0"},
        {{Kind::Set, "resolv.conf", {"10.0.0.53", "fd00::53"}},
         "dns set resolv.conf 10.0.0.53 fd00::53"},
        {{Kind::Set, "eth0", {}}, "dns set eth0"},
        {{Kind::Restore, "wlan0", {}}, "dns restore wlan0"},
    };
    for (const auto& [request, text] : requests) {
        std::string why;
        EXPECT_EQ(request.format(), text);
        EXPECT_EQ(DnsRequestLine::parse(text, why), request) << text;
    }
    for (const char* hostile :
         {"dns set $(touch x) 1.1.1.1", "dns set eth0 1.1.1.1;x", "dns set eth0 `id`",
          "dns get \"eth0\"", "dns set eth0 1.1.1.1\tx", "dns set eth0 example.com", "dns get",
          "dns get a b", "dns drop eth0", "dnsservices", "stop"}) {
        std::string why;
        EXPECT_FALSE(DnsRequestLine::parse(hostile, why)) << hostile;
        EXPECT_FALSE(why.empty()) << hostile;
    }
    using Answer = DnsAnswerLine::Kind;
    const std::pair<DnsAnswerLine, const char*> answers[] = {
        {{Answer::Services, {"eth0", "wlan0"}, {}}, "dns services eth0 wlan0"},
        {{Answer::Services, {}, {}}, "dns services"},
        {{Answer::Servers, {"1.1.1.1"}, {}}, "dns servers 1.1.1.1"},
        {{Answer::Ok, {}, {}}, "dns ok"},
        {{Answer::Failed, {}, "no active service x"}, "dns failed no active service x"},
    };
    for (const auto& [answer, text] : answers) {
        EXPECT_EQ(answer.format(), text);
        EXPECT_EQ(DnsAnswerLine::parse(text), answer) << text;
    }
    for (const char* bad : {"dns servers 1.1.1.1;x", "dns services $(x)", "dns okay", "ok"})
        EXPECT_FALSE(DnsAnswerLine::parse(bad)) << bad;
}

// Each word is judged whole, on both ends: a NUL inside an address hides
// nothing behind it from the check.
TEST(DnsLines, EveryByteOfAWordCounts) {
    using namespace std::string_literals;
    const std::string hostile = "10.8.0.53\0;junk$(x)|\x01\x7f"s;
    EXPECT_FALSE(isIpAddress(hostile));
    EXPECT_FALSE(isIpAddress("fd00::53\0x"s));
    EXPECT_FALSE(isIpAddress("10.8.0.53\0"s));
    EXPECT_FALSE(isServiceName("eth0\0x"s));
    EXPECT_TRUE(isIpAddress("10.8.0.53"));
    EXPECT_TRUE(isIpAddress("fd00::53"));
    EXPECT_TRUE(isIpAddress("::ffff:10.0.0.1"));
    std::string why;
    EXPECT_FALSE(DnsRequestLine::parse("dns set resolv.conf " + hostile, why));
    EXPECT_EQ(why, "not an IP address: 10.8.0.53?;junk$(x)|??") << "no control byte in the answer";
    EXPECT_FALSE(DnsRequestLine::parse("dns get eth0\0x"s, why));
    EXPECT_FALSE(DnsAnswerLine::parse("dns servers " + hostile));
    EXPECT_FALSE(DnsAnswerLine::parse("dns services eth0\0x"s));
    // A failure text is free text: it is kept, with no control byte left in it.
    const auto failed = DnsAnswerLine::parse("dns failed no\0service \x1b]0;x\x07 eth9\x7f"s);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text, "no?service ?]0;x? eth9?");
    EXPECT_EQ(DnsAnswerLine::parse(failed->format()), failed);
    // A failure the helper answers may quote a resolver or a member: one line,
    // line breaks as blanks, every other control byte '?', none hidden by a NUL.
    const DnsAnswerLine answer{
        DnsAnswerLine::Kind::Failed, {}, "bad\r\nline \x1b[2J\0x\xc2\x9b\x7f"s};
    EXPECT_EQ(answer.format(), "dns failed bad  line ?[2J?x??");
}

TEST(ResolvConfBackend, PushedServersFirstAndRestoreIsByteForByte) {
    const ScratchDir scratch;
    const std::string path = scratch.path + "/resolv.conf";
    const std::string original =
        "# written by hand\nsearch corp.example\nnameserver 192.0.2.1\noptions ndots:2\n"
        "nameserver 192.0.2.2\n";
    writeFile(path, original);
    ::chmod(path.c_str(), 0644);
    auto backend = createResolvConfBackend(path);
    EXPECT_EQ(backend->activeServices(), std::vector<std::string>{"resolv.conf"});
    std::vector<std::string> servers;
    ASSERT_EQ(backend->readServers("resolv.conf", servers), "");
    EXPECT_EQ(servers, (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));

    std::string state;
    ASSERT_EQ(backend->captureState("resolv.conf", state), "");
    ASSERT_EQ(backend->writeServers("resolv.conf", {"10.8.0.53", "192.0.2.1"}), "");
    EXPECT_EQ(readFile(path),
              "nameserver 10.8.0.53\nnameserver 192.0.2.1\n# written by hand\n"
              "search corp.example\noptions ndots:2\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);  // the file keeps its mode
    EXPECT_NE(backend->writeServers("resolv.conf", {"1.1.1.1;touch x"}), "");
    EXPECT_NE(backend->writeServers("other", {"1.1.1.1"}), "");

    ASSERT_EQ(backend->restoreState("resolv.conf", state), "");
    EXPECT_EQ(readFile(path), original);
    ASSERT_EQ(backend->writeServers("resolv.conf", {}), "");
    ASSERT_EQ(backend->readServers("resolv.conf", servers), "");
    EXPECT_TRUE(servers.empty());
}

// What was at the path comes back as it was: a link with its text (whether
// its target is there or not, which is never written), a file with its bytes
// and mode, or nothing. While overridden the path holds a file with the
// pushed servers first, a new one at every change.
TEST(ResolvConfBackend, PutsBackWhatWasThereLinkFileOrNothing) {
    struct start {
        const char* what;
        std::string linkTo;  // empty: no link
        bool targetExists;
        bool fileExists;
    };
    for (const auto& [what, linkTo, targetExists, fileExists] :
         std::vector<start>{{"a link whose target is missing", "stub/resolv.conf", false, false},
                            {"a link to a file", "stub/resolv.conf", true, false},
                            {"a file of mode 0640", "", false, true},
                            {"nothing", "", false, false}}) {
        SCOPED_TRACE(what);
        const ScratchDir scratch;
        const std::string path = scratch.path + "/resolv.conf";
        const std::string target = scratch.path + "/stub/resolv.conf";
        const std::string theirs = "nameserver 127.0.0.53\noptions edns0\n";
        ASSERT_EQ(::mkdir((scratch.path + "/stub").c_str(), 0755), 0);
        if (targetExists)
            writeFile(target, theirs);
        if (!linkTo.empty())
            ASSERT_EQ(::symlink(linkTo.c_str(), path.c_str()), 0);
        if (fileExists) {
            writeFile(path, theirs);
            ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        }
        auto backend = createResolvConfBackend(path);
        std::string state;
        ASSERT_EQ(backend->captureState("resolv.conf", state), "");

        struct stat before {};
        const bool existed = ::lstat(path.c_str(), &before) == 0;
        ASSERT_EQ(backend->writeServers("resolv.conf", {"10.8.0.53"}), "");
        struct stat during {};
        ASSERT_EQ(::lstat(path.c_str(), &during), 0);
        EXPECT_TRUE(S_ISREG(during.st_mode));
        if (existed)
            EXPECT_NE(during.st_ino, before.st_ino);
        const std::string expected =
            "nameserver 10.8.0.53\n" +
            std::string(targetExists || fileExists ? "options edns0\n" : "");
        EXPECT_EQ(readFile(path), expected);
        EXPECT_EQ(during.st_mode & 07777, fileExists ? 0640u : 0644u);
        EXPECT_EQ(readFile(target), targetExists ? theirs : "");

        ASSERT_EQ(backend->restoreState("resolv.conf", state), "");
        struct stat after {};
        const bool exists = ::lstat(path.c_str(), &after) == 0;
        EXPECT_EQ(exists, existed);
        if (!linkTo.empty()) {
            ASSERT_TRUE(S_ISLNK(after.st_mode));
            EXPECT_EQ(std::filesystem::read_symlink(path).string(), linkTo);
        } else if (fileExists) {
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_EQ(after.st_mode & 07777, 0640u);
            EXPECT_EQ(readFile(path), theirs);
        }
        EXPECT_EQ(readFile(target), targetExists ? theirs : "");
        EXPECT_EQ(std::filesystem::exists(target), targetExists);
        // No temporary file is left beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path),
                                std::filesystem::directory_iterator()),
                  exists ? 2 : 1);
    }
}

// The restore puts back what was there only while the file holds what the
// override's last write left: a file or a link another program put there
// since stays. Set again after such a change, the override puts back the
// other program's file. A state that does not know what was left (a capture
// alone, or one an older release kept) puts back what was there whatever stands.
TEST(ResolvConfBackend, RestorePutsBackOnlyWhatStillStandsAsItWasLeft) {
    const std::string original = "nameserver 192.0.2.1\noptions edns0\n";
    const std::string theirs = "# a new network's\nnameserver 198.51.100.7\n";
    struct meanwhile {
        const char* what;
        std::string file;   // what another program writes; empty: nothing
        bool link;          // it puts a link there instead
        bool setAgain;      // the override is set again after it
        bool noted;         // the write's result is noted
        std::string after;  // the file after the restore (a link: its text)
    };
    for (const auto& c : std::vector<meanwhile>{
             {"nothing", "", false, false, true, original},
             {"a file of another program", theirs, false, false, true, theirs},
             {"a link of another program", "", true, false, true, "stub/resolv.conf"},
             {"a file of another program, set again", theirs, false, true, true, theirs},
             {"nothing, set again", "", false, true, true, original},
             {"a file of another program, nothing noted", theirs, false, false, false, original}}) {
        SCOPED_TRACE(c.what);
        const ScratchDir scratch;
        const std::string path = scratch.path + "/resolv.conf";
        writeFile(path, original);
        auto backend = createResolvConfBackend(path);
        std::string state;
        ASSERT_EQ(backend->captureState("resolv.conf", state), "");
        ASSERT_EQ(backend->writeServers("resolv.conf", {"10.8.0.53"}), "");
        if (c.noted) {
            ASSERT_EQ(backend->noteWritten("resolv.conf", state), "");
        }
        if (!c.file.empty())
            writeFile(path, c.file);
        if (c.link) {
            std::filesystem::remove(path);
            ASSERT_EQ(::symlink("stub/resolv.conf", path.c_str()), 0);
        }
        if (c.setAgain) {
            ASSERT_EQ(backend->prepareWrite("resolv.conf", state), "");
            ASSERT_EQ(backend->writeServers("resolv.conf", {"10.8.0.53"}), "");
            EXPECT_EQ(readFile(path).rfind("nameserver 10.8.0.53\n", 0), 0u);
            ASSERT_EQ(backend->noteWritten("resolv.conf", state), "");
        }
        ASSERT_EQ(backend->restoreState("resolv.conf", state), "");
        if (c.link)
            EXPECT_EQ(std::filesystem::read_symlink(path).string(), c.after);
        else
            EXPECT_EQ(readFile(path), c.after);
    }
}

// A change that cannot be written whole (a full disk; here a file size limit)
// fails and leaves the old file as it was, never emptied or cut short.
TEST(ResolvConfBackend, AWriteThatFailsLeavesTheOldFileWhole) {
    const ScratchDir scratch;
    const std::string path = scratch.path + "/resolv.conf";
    std::string original = "nameserver 192.0.2.1\n";
    for (int i = 0; i < 60; ++i)
        original += "# a line of the machine's own, number " + std::to_string(i) + "\n";
    writeFile(path, original);
    auto backend = createResolvConfBackend(path);
    std::string state;
    ASSERT_EQ(backend->captureState("resolv.conf", state), "");

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{1024, before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string written = backend->writeServers("resolv.conf", {"10.8.0.53"});
    const std::string restored = backend->restoreState("resolv.conf", "F0644" + original);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_NE(written, "");
    EXPECT_NE(restored, "");
    EXPECT_EQ(readFile(path), original);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path),
                            std::filesystem::directory_iterator()),
              1);
}

// A state kept before modes were ("1" and the bytes) still comes back, with
// the mode of the file there; what is not a kept state is refused and changes nothing.
TEST(ResolvConfBackend, OlderAndMalformedStates) {
    const ScratchDir scratch;
    const std::string path = scratch.path + "/resolv.conf";
    writeFile(path, "nameserver 10.8.0.53\n");
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    auto backend = createResolvConfBackend(path);
    ASSERT_EQ(backend->restoreState("resolv.conf", "1nameserver 192.0.2.1\n"), "");
    EXPECT_EQ(readFile(path), "nameserver 192.0.2.1\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    for (const std::string bad : {"", "x", "F06", "F0899nameserver 1.1.1.1\n", "L", "0extra"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(backend->restoreState("resolv.conf", bad), "not a captured state");
        EXPECT_EQ(readFile(path), "nameserver 192.0.2.1\n");
    }
}

TEST(HelperDnsBackend, ChecksBeforeSendingAndFallsBackToRestoreOnly) {
    std::vector<std::string> sent;
    std::optional<std::string> reply = "dns ok";
    int restoreOnlyRuns = 0;
    HelperDnsBackend backend(
        [&](const std::string& line) {
            sent.push_back(line);
            return reply;
        },
        [&] {
            ++restoreOnlyRuns;
            return std::string();
        });
    EXPECT_NE(backend.writeServers("$(touch x)", {"1.1.1.1"}), "");
    EXPECT_NE(backend.writeServers("eth0", {"1.1.1.1;x"}), "");
    EXPECT_NE(backend.restoreServers("a b", {}), "");
    EXPECT_TRUE(sent.empty());  // refused before anything reached the helper

    ASSERT_EQ(backend.writeServers("eth0", {"10.0.0.53"}), "");
    EXPECT_EQ(sent.back(), "dns set eth0 10.0.0.53");
    reply = "dns servers 192.0.2.1 192.0.2.2";
    std::vector<std::string> servers;
    ASSERT_EQ(backend.readServers("eth0", servers), "");
    EXPECT_EQ(servers, (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
    reply = "dns failed no active service eth9";
    EXPECT_EQ(backend.writeServers("eth9", {"10.0.0.53"}), "no active service eth9");
    EXPECT_EQ(backend.restoreServers("eth9", {}), "no active service eth9");
    EXPECT_EQ(restoreOnlyRuns, 0);  // the helper answered: no fallback
    reply = "dns failed no\x01service\x1b[2J";
    EXPECT_EQ(backend.writeServers("eth9", {"10.0.0.53"}), "no?service?[2J");
    EXPECT_EQ(backend.writeServers("eth0", {"1.1.1.1\x1b[2J"}),
              "refused DNS server \"1.1.1.1?[2J\": not an IP address");

    reply.reset();  // the helper has gone
    EXPECT_NE(backend.writeServers("eth0", {"10.0.0.53"}), "");
    EXPECT_EQ(backend.restoreServers("eth0", {"192.0.2.1"}), "");
    EXPECT_EQ(restoreOnlyRuns, 1);
    EXPECT_TRUE(backend.activeServices().empty());
}

TEST(RunProgram, ArgumentVectorsAndBoundedWait) {
    const ScratchDir scratch;
    const std::string& dir = scratch.path;
    const std::string marker = dir + "/x";
    // A name that a shell would run is one plain argument here.
    EXPECT_EQ(runProgram({"/bin/echo", "$(touch " + marker + ")"}, 5s), "");
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);
    EXPECT_NE(runProgram({"/bin/false"}, 5s), "");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_NE(runProgram({"/bin/sleep", "30"}, 200ms), "");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    EXPECT_NE(runProgram({dir + "/missing"}, 1s), "");
}

// The owner's thread of a connection in these tests: the test thread pumps it.
class OwnerQueue {
  public:
    PostToOwner poster() {
        return [this](std::function<void()> fn) {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(fn));
            ready_.notify_all();
        };
    }
    // Runs posted functions until `done` or the time is up.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                if (!ready_.wait_until(lock, until, [&] { return !queue_.empty(); }))
                    return done();
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
};

class TunnelConnectionTest : public ::testing::Test {
  protected:
    std::unique_ptr<TunnelConnection> make(const std::string& mode) {
        TunnelManagerOptions options;
        options.command = {FAKE_TUNNEL_HELPER, mode, dir_ + "/options"};
        options.stopTimeout = 2s;
        options.runRecordPath = record_;
        auto connection = createTunnelConnection(options, owner_.poster());
        connection->setObserver([this, c = connection.get()](const TunnelEvent& e) {
            if (e.kind == TunnelEvent::Kind::StatusChanged)
                seen_.push_back(int(c->status()));  // what the owner reads at the event
            if (e.kind == TunnelEvent::Kind::Exited)
                exited_ = true;
        });
        return connection;
    }
    bool pumpUntilStatus(TunnelConnection& c, TunnelStatus status) {
        return owner_.pumpUntil([&] { return c.status() == status; }, 10s);
    }
    pid_t recordedHelper() const {
        std::ifstream in(record_);
        pid_t pid = 0;
        in >> pid;
        return pid;
    }

    ScratchDir scratch_;
    std::string dir_ = scratch_.path;
    std::string record_ = dir_ + "/helper.run";
    OwnerQueue owner_;
    std::vector<int> seen_;
    bool exited_ = false;
};

TEST_F(TunnelConnectionTest, StatusesArriveInOrderWithDisconnectingFirstAlsoWhenTheHelperDies) {
    auto connection = make("up");
    EXPECT_EQ(connection->status(), TunnelStatus::Invalid);  // no configuration loaded
    connection->setConfigurationLoaded(true);
    EXPECT_EQ(connection->status(), TunnelStatus::Disconnected);
    ASSERT_EQ(connection->startTunnel("{\"code\": 200}"), "");
    EXPECT_EQ(connection->status(), TunnelStatus::Connecting);
    ASSERT_TRUE(pumpUntilStatus(*connection, TunnelStatus::Connected));
    connection->stopTunnel();
    ASSERT_TRUE(owner_.pumpUntil([&] { return exited_; }, 10s));
    EXPECT_EQ(seen_, (std::vector<int>{2, 3, 5, 1}));

    // kill -9 under a connected tunnel: the stop still shows Disconnecting first.
    seen_.clear();
    exited_ = false;
    ASSERT_EQ(connection->startTunnel("{\"code\": 200}"), "");
    ASSERT_TRUE(pumpUntilStatus(*connection, TunnelStatus::Connected));
    const pid_t helper = recordedHelper();
    ASSERT_GT(helper, 0);
    ASSERT_EQ(::kill(helper, SIGKILL), 0);
    ASSERT_TRUE(owner_.pumpUntil([&] { return exited_; }, 10s));
    EXPECT_EQ(seen_, (std::vector<int>{2, 3, 5, 1}));
    EXPECT_EQ(connection->status(), TunnelStatus::Disconnected);
    EXPECT_NE(::access(record_.c_str(), F_OK), 0);  // the record goes with the helper
}

TEST_F(TunnelConnectionTest, RequestsReachOnlyARunningHelperAndWaitForTheirAnswer) {
    auto connection = make("up");
    connection->setConfigurationLoaded(true);
    EXPECT_FALSE(connection->request("dns services", 1s));  // no helper runs
    ASSERT_EQ(connection->startTunnel("{\"code\": 200}"), "");
    ASSERT_TRUE(pumpUntilStatus(*connection, TunnelStatus::Connected));
    EXPECT_EQ(connection->request("dns services", 5s), "dns services fake0");
    EXPECT_EQ(connection->request("dns set fake0 10.0.0.53", 5s), "dns ok");
    EXPECT_FALSE(connection->request("dns set fake0 slow", 100ms));  // bounded wait
    EXPECT_FALSE(connection->request("two\nlines", 1s));
    connection->stopTunnel();
    ASSERT_TRUE(owner_.pumpUntil([&] { return exited_; }, 10s));
    EXPECT_FALSE(connection->request("dns services", 1s));
}

TEST_F(TunnelConnectionTest, AHelperOfAnEarlierRunIsFoundAndStopped) {
    // A helper an earlier run recorded and left behind (the program was killed).
    const pid_t earlier = ::fork();
    ASSERT_GE(earlier, 0);
    if (earlier == 0) {
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::this_thread::sleep_for(100ms);  // until the exec has named the process
    const auto identity = HelperProcessIdentity::of(earlier);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->name, "sleep");
    HelperRunRecord record(record_);
    ASSERT_TRUE(record.write(*identity));

    auto connection = make("up");
    EXPECT_TRUE(connection->earlierRunActive());
    connection->removeEarlierRun();
    int status = 0;
    ASSERT_EQ(::waitpid(earlier, &status, 0), earlier);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(connection->earlierRunActive());

    // A record naming another process than the one living under that pid now
    // (a reused pid) is no helper, and goes.
    ASSERT_TRUE(record.write({::getpid(), 1, "VelmoraTunnel"}));
    EXPECT_FALSE(connection->earlierRunActive());
    EXPECT_NE(::access(record_.c_str(), F_OK), 0);
}

// A second copy of the program (its own connection, the same record) never
// takes the helper the first copy runs for an earlier run's, nor stops it.
TEST_F(TunnelConnectionTest, TheHelperOfACopyThatStillRunsIsLeftAlone) {
    auto first = make("up");
    first->setConfigurationLoaded(true);
    ASSERT_EQ(first->startTunnel("{\"code\": 200}"), "");
    ASSERT_TRUE(pumpUntilStatus(*first, TunnelStatus::Connected));
    const pid_t helper = recordedHelper();
    ASSERT_GT(helper, 0);

    auto second = make("up");
    EXPECT_FALSE(second->earlierRunActive());
    second->removeEarlierRun();
    EXPECT_EQ(::kill(helper, 0), 0);
    EXPECT_EQ(first->status(), TunnelStatus::Connected);
    EXPECT_EQ(recordedHelper(), helper);

    first->stopTunnel();
    ASSERT_TRUE(owner_.pumpUntil([&] { return exited_; }, 10s));
    EXPECT_FALSE(second->earlierRunActive());
}

// Whatever sits where the record belongs is read without waiting and without
// taking more than a record's size; what is no record of ours goes.
TEST(HelperRunRecord, WhatIsNoRecordIsRemovedWithoutWaiting) {
    using namespace std::string_literals;
    const ScratchDir scratch;
    const std::string& dir = scratch.path;
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/helper-run";
    HelperRunRecord record(path);

    // A FIFO: opening it for reading waited for a writer that never came.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto read = std::async(std::launch::async, [&] { return record.liveHelper(); });
    if (read.wait_for(5s) != std::future_status::ready) {
        ADD_FAILURE() << "reading a FIFO record waits";
        UniqueFd writer(::open(path.c_str(), O_WRONLY | O_CLOEXEC));  // lets the reader go
    }
    EXPECT_FALSE(read.get());
    EXPECT_NE(::access(path.c_str(), F_OK), 0);

    const std::string self = std::to_string(::getpid());
    const auto me = HelperProcessIdentity::of(::getpid());
    ASSERT_TRUE(me);
    const std::string ticks = std::to_string(me->startTicks);
    for (const std::string& text :
         {"99999999999999999999 " + ticks + " x\n", self + " 99999999999999999999999 x\n",
          "-" + self + " " + ticks + " " + me->name + "\n", self + "\0 " + ticks + " x\n"s,
          self + " " + ticks + " " + me->name + std::string(200, ' ') + "\n",
          self + " " + ticks + " " + me->name, "\n"s, ""s}) {
        writeFile(path, text);
        EXPECT_FALSE(record.liveHelper()) << text;
        EXPECT_NE(::access(path.c_str(), F_OK), 0) << text;
    }
    // The record write() makes is still found.
    ASSERT_TRUE(record.write(*me));
    EXPECT_EQ(record.liveHelper(), me);
    record.clear();
}

}  // namespace
}  // namespace mirel::platform
