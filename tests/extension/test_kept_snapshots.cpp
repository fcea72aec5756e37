// Snapshots that once nobody could clear, met the way they were found: a
// member's installed helper killed in a network namespace that is then
// deleted, where a new namespace gets its number; and the host's own, kept
// where /proc hides pid 1 from members, met after a restart. Each case runs
// in a private mount namespace of its own (gtest gives each case its own
// process): its own /etc (users, group, resolv.conf) and /var/lib, a folder
// of its own for the install, and no system bus, so the helper uses
// /etc/resolv.conf.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "extension/dns_override.h"
#include "extension/helper_run_guard.h"
#include "extension/installed_state.h"
#include "extension/state_origin.h"
#include "mirel/base/unique_fd.h"
#include "tests/support/namespace_resolv_conf.h"
#include "tests/support/netns.h"
#include "tests/support/root.h"

namespace mirel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMember = "velmora-kept";
constexpr const char* kGroup = "velmora-kept-group";
// The case's own folder, a tmpfs in its mount namespace: the layers, the
// install and the copy with the helper's capabilities. Never one over /tmp or
// /opt: the source or build tree may lie below either.
std::string& caseFolder() {
    static std::string folder;
    return folder;
}
std::string prefix() {
    return caseFolder() + "/velmora";
}
std::string capableCopy() {
    return caseFolder() + "/capable/extension_kept_snapshot_tests";
}
constexpr const char* kMachines = "# the machine's\nnameserver 192.0.2.1\n";

// A new network namespace, held by the returned descriptor alone: made on a
// thread of its own, which ends right after.
UniqueFd newNetworkNamespace() {
    UniqueFd made;
    std::thread([&made] {
        if (::unshare(CLONE_NEWNET) == 0)
            made = UniqueFd(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    }).join();
    return made;
}

std::uint64_t inodeOf(const UniqueFd& ns) {
    struct stat st {};
    return ::fstat(ns.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// A path to the namespace for nsenter: the test's own descriptor.
std::string pathOf(const UniqueFd& ns) {
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(ns.get());
}

// `argv` run in the namespace `ns` (none: the test's own).
ProgramResult runIn(const UniqueFd* ns, std::vector<std::string> argv) {
    if (ns)
        argv.insert(argv.begin(), {"nsenter", "--net=" + pathOf(*ns), "--"});
    return runProgram(argv);
}

// The member's installed helper while connected, killed: the child case of
// this program, run by the member from a copy with the helper's file
// capabilities, in `ns`.
ProgramResult killedMembersHelper(const UniqueFd* ns, const std::string& server) {
    return runIn(ns, {"setpriv", "--reuid=" + std::string(kMember),
                      "--regid=" + std::string(kMember), "--init-groups", "--reset-env", "--",
                      "env", "VELMORA_TEST_DNS_SERVER=" + server, capableCopy(),
                      "--gtest_filter=KeptSnapshotsChild.DISABLED_HoldsTheGuardSetsDnsThenDies",
                      "--gtest_also_run_disabled_tests"});
}

class KeptSnapshots : public ::testing::Test {
  protected:
    void SetUp() override {
        MIREL_REQUIRE_ROOT();
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        // In /run: only root may change the folders above the install.
        std::string top = "/run/velmora-kept-snapshots-XXXXXX";
        ASSERT_TRUE(::mkdtemp(top.data())) << std::strerror(errno);
        ASSERT_EQ(::mount("tmpfs", top.c_str(), "tmpfs", 0, "mode=0755"), 0);
        caseFolder() = top;
        const std::string layer = top + "/layer";
        for (const char* folder : {"/etc", "/etc-work", "/var", "/var-work"})
            std::filesystem::create_directories(layer + folder);
        const std::string etc =
            "lowerdir=/etc,upperdir=" + layer + "/etc,workdir=" + layer + "/etc-work";
        ASSERT_EQ(::mount("overlay", "/etc", "overlay", 0, etc.c_str()), 0) << std::strerror(errno);
        const std::string var =
            "lowerdir=/var/lib,upperdir=" + layer + "/var,workdir=" + layer + "/var-work";
        ASSERT_EQ(::mount("overlay", "/var/lib", "overlay", 0, var.c_str()), 0)
            << std::strerror(errno);
        // No system bus: the helper changes /etc/resolv.conf, this test's own.
        if (std::filesystem::is_directory("/run/dbus"))
            ASSERT_EQ(::mount("tmpfs", "/run/dbus", "tmpfs", 0, "mode=0755"), 0);
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        std::filesystem::remove("/etc/resolv.conf");
        writeResolvConf(kMachines);
        ASSERT_NE(runProgram({"getent", "passwd", kMember}).status, 0);
        std::ofstream("/etc/passwd", std::ios::app)
            << kMember << ":x:64195:64195::/nonexistent:/usr/sbin/nologin\n";
        std::ofstream("/etc/group", std::ios::app) << kMember << ":x:64195:\n"
                                                   << kGroup << ":x:64196:" << kMember << "\n";
        for (const auto& name : {"passwd", "group", "shadow", "gshadow"})
            std::filesystem::remove(std::string("/etc/") + name + ".lock");

        ASSERT_EQ(::mkdir(prefix().c_str(), 0755), 0);
        const auto installed =
            runProgram({"bash", MIREL_SOURCE_DIR "/scripts/install-helper", "--prefix", prefix(),
                        "--group", kGroup, VELMORA_TUNNEL});
        ASSERT_EQ(installed.status, 0) << installed.output;
        std::filesystem::create_directories(caseFolder() + "/capable");
        char self[4096] = {};
        ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
        ASSERT_EQ(runProgram({"install", "-m", "0755", self, capableCopy()}).status, 0);
        const auto capable =
            runProgram({"setcap", "cap_net_admin,cap_dac_override,cap_chown+p", capableCopy()});
        ASSERT_EQ(capable.status, 0) << capable.output;
    }

    static void writeResolvConf(const std::string& text) {
        std::ofstream("/etc/resolv.conf", std::ios::binary | std::ios::trunc) << text;
        ::chmod("/etc/resolv.conf", 0644);
    }
    void TearDown() override {
        // The folder in /run is the machine's: only the tmpfs on it was this case's.
        if (!caseFolder().empty() && ::umount2(caseFolder().c_str(), MNT_DETACH) == 0)
            ::rmdir(caseFolder().c_str());
    }

    static std::string helper() { return prefix() + "/bin/VelmoraTunnel"; }
    static ProgramResult uninstall(const UniqueFd* ns) {
        return runIn(ns, {"bash", MIREL_SOURCE_DIR "/scripts/install-helper", "--uninstall",
                          "--prefix", prefix(), "--group", kGroup});
    }
    // The member's snapshot in the namespace whose inode is `netns`.
    static std::string snapshotOf(std::uint64_t netns) {
        return std::string(extension::kInstalledStateDirectory) + "/dns-snapshot.64195." +
               std::to_string(netns) + ".json";
    }
};

// A member's helper killed in a namespace, and the namespace deleted: new
// namespaces are made until the kernel gives one the gone one's number (those
// below it held, so that the lowest free number comes round). Until then
// root's restore elsewhere names the snapshot it leaves; there, the member's
// next override, root's restore and the uninstall go through, and the gone
// namespace's snapshot is moved aside, never put back.
TEST_F(KeptSnapshots, AGoneNamespacesSnapshotNeverStopsTheOneThatGotItsNumber) {
    UniqueFd gone = newNetworkNamespace(), elsewhere = newNetworkNamespace();
    ASSERT_TRUE(gone && elsewhere);
    const std::uint64_t number = inodeOf(gone);
    const auto killed = killedMembersHelper(&gone, "10.199.54.2");
    ASSERT_EQ(killed.status, -1) << killed.output;
    const std::string snapshot = snapshotOf(number);
    const std::string kept = readWholeFile(snapshot);
    ASSERT_FALSE(kept.empty()) << snapshot;

    // Root's restore where all snapshots are another namespace's says so.
    const auto another = runIn(&elsewhere, {helper(), "--restore-dns"});
    EXPECT_EQ(another.status, 0) << another.output;
    EXPECT_NE(another.output.find(snapshot +
                                  " stays kept: it was kept in another network "
                                  "namespace (" +
                                  std::to_string(number) + ")"),
              std::string::npos)
        << another.output;
    EXPECT_EQ(readWholeFile(snapshot), kept);

    const std::string theirs = "nameserver 198.51.100.1\n";
    writeResolvConf(theirs);
    elsewhere.reset();
    gone.reset();
    std::vector<UniqueFd> below;
    UniqueFd next;
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (int attempt = 0; attempt < 3000 && std::chrono::steady_clock::now() < end; ++attempt) {
        UniqueFd made = newNetworkNamespace();
        ASSERT_TRUE(made);
        if (inodeOf(made) == number) {
            next = std::move(made);
            break;
        }
        if (inodeOf(made) < number)
            below.push_back(std::move(made));
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(next) << "no new namespace got the number " << number;
    below.clear();

    const auto overridden = killedMembersHelper(&next, "10.199.54.3");
    EXPECT_EQ(overridden.status, -1) << overridden.output;
    EXPECT_NE(overridden.output.find("dns ok"), std::string::npos) << overridden.output;
    EXPECT_NE(overridden.output.find(snapshot + " moved to " + snapshot +
                                     ".gone: its network namespace is gone (this one has its "
                                     "number)"),
              std::string::npos)
        << overridden.output;
    EXPECT_EQ(readWholeFile(snapshot + ".gone"), kept);
    EXPECT_EQ(readWholeFile("/etc/resolv.conf").rfind("nameserver 10.199.54.3\n", 0), 0u);

    const auto restored = runIn(&next, {helper(), "--restore-dns"});
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_EQ(readWholeFile("/etc/resolv.conf"), theirs) << restored.output;
    EXPECT_FALSE(std::filesystem::exists(snapshot));

    const auto removed = uninstall(&next);
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_NE(removed.output.find("dns-snapshot.64195." + std::to_string(number) + ".json.gone"),
              std::string::npos)
        << removed.output;
    EXPECT_FALSE(std::filesystem::exists(extension::kInstalledStateDirectory));
    EXPECT_EQ(readWholeFile("/etc/resolv.conf"), theirs);
}

// /proc mounted with hidepid=2: a member's helper cannot see pid 1. Killed
// while connected in the host's namespace, then a restart (another boot id,
// as after a power cut): the member's next override, root's restore and the
// uninstall go through, and what the host had before the first tunnel comes
// back.
TEST_F(KeptSnapshots, TheHostsSnapshotComesBackAfterARestartWhereProcHidesPidOne) {
    ASSERT_TRUE(extension::thisNetworkNamespace().initial)
        << "this case needs the machine's own network namespace";
    ASSERT_EQ(::mount("proc", "/proc", "proc", 0, "hidepid=2"), 0) << std::strerror(errno);
    const auto hidden =
        runProgram({"setpriv", "--reuid=" + std::string(kMember), "--regid=" + std::string(kMember),
                    "--init-groups", "--", "cat", "/proc/1/net/dev"});
    ASSERT_NE(hidden.status, 0) << "pid 1 is not hidden from the member";

    const auto killed = killedMembersHelper(nullptr, "10.199.54.2");
    ASSERT_EQ(killed.status, -1) << killed.output;
    const std::string snapshot = snapshotOf(extension::thisNetworkNamespace().inode);
    ASSERT_TRUE(std::filesystem::exists(snapshot));
    ASSERT_EQ(readWholeFile("/etc/resolv.conf").rfind("nameserver 10.199.54.2\n", 0), 0u);

    // Another boot id, as after a restart.
    const std::string boot = extension::currentBootId();
    ASSERT_FALSE(boot.empty());
    const std::string bootId = caseFolder() + "/boot_id";
    std::ofstream(bootId) << "0badc0de-0000-4000-8000-" << boot.substr(24) << "\n";
    ASSERT_EQ(::mount(bootId.c_str(), "/proc/sys/kernel/random/boot_id", nullptr, MS_BIND, nullptr),
              0)
        << std::strerror(errno);
    ASSERT_NE(extension::currentBootId(), boot);

    const auto overridden = killedMembersHelper(nullptr, "10.199.54.3");
    EXPECT_EQ(overridden.status, -1) << overridden.output;
    EXPECT_NE(overridden.output.find("dns ok"), std::string::npos) << overridden.output;
    EXPECT_EQ(readWholeFile("/etc/resolv.conf").rfind("nameserver 10.199.54.3\n", 0), 0u);

    const auto restored = runProgram({helper(), "--restore-dns"});
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_EQ(readWholeFile("/etc/resolv.conf"), kMachines) << restored.output;
    EXPECT_FALSE(std::filesystem::exists(snapshot));

    const auto removed = uninstall(nullptr);
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_FALSE(std::filesystem::exists(extension::kInstalledStateDirectory));
    EXPECT_EQ(readWholeFile("/etc/resolv.conf"), kMachines);
}

// Run by the tests above as the member from a copy with the helper's
// capabilities: what the member's installed helper holds while connected (the
// namespace's run guard, an override of VELMORA_TEST_DNS_SERVER kept where it
// keeps it), then SIGKILL. Its log lines go to standard output.
TEST(KeptSnapshotsChild, DISABLED_HoldsTheGuardSetsDnsThenDies) {
    const extension::helperRunGuard guard;
    ASSERT_EQ(guard.state(), extension::helperRunGuard::State::Held) << guard.error();
    auto backend = platform::createSystemDnsBackend(
        {[] { return std::string(); }, [] { return std::vector<platform::Ipv4Prefix>{}; }});
    ASSERT_EQ(backend->name(), "resolv.conf");
    extension::dnsOverride dns(
        *backend, extension::installedDnsStateLocation(::getuid()),
        [](std::string_view text, bool) { std::printf("%.*s\n", int(text.size()), text.data()); });
    const char* server = std::getenv("VELMORA_TEST_DNS_SERVER");
    const std::string answer =
        dns.handleLine("dns set resolv.conf " + std::string(server ? server : "")).value_or("");
    std::printf("%s\n", answer.c_str());
    std::fflush(stdout);
    ASSERT_EQ(answer, "dns ok");
    ::raise(SIGKILL);
}

}  // namespace
}  // namespace mirel::test
