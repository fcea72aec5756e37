// The real helper program's DNS restore-only mode inside a network namespace,
// where `ip netns exec` mounts /etc/netns/NAME/resolv.conf over /etc/resolv.conf
// (so the file cannot be renamed over and is rewritten in place): what a killed
// helper kept comes back byte for byte, a second run changes nothing, and what
// was kept in a namespace that is gone never reaches another one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "extension/dns_override.h"
#include "extension/helper_run_guard.h"
#include "extension/installed_state.h"
#include "extension/state_origin.h"
#include "tests/support/namespace_resolv_conf.h"
#include "tests/support/netns.h"

namespace mirel::test {
namespace {

// A temporary folder for the helper's DNS state, removed with the object.
struct StateFolder {
    StateFolder() {
        std::string made = ::testing::TempDir() + "helper_dns_XXXXXX";
        if (::mkdtemp(made.data()))
            path = made;
    }
    ~StateFolder() {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    std::string path;
};

TEST(HelperDnsNetns, RestoreOnlyModePutsBackWhatAKilledHelperKept) {
    MIREL_REQUIRE_ROOT();
    NetNamespace ns;
    const std::string original =
        "# the namespace's own\nnameserver 192.0.2.1\noptions edns0\nnameserver 192.0.2.2\n";
    NamespaceResolvConf resolv(ns, original);
    const StateFolder top;
    ASSERT_FALSE(top.path.empty());
    const std::string state = top.path + "/state";

    // What a helper in the namespace does before it is killed: the snapshot
    // first, then the change.
    auto backend = platform::createResolvConfBackend(resolv.path());
    extension::dnsOverride dns(*backend, state, [](std::string_view, bool) {});
    ns.runInside([&] {
        ASSERT_EQ(dns.handleLine("dns set resolv.conf 10.8.0.53 10.8.0.54").value_or(""), "dns ok");
    });
    ASSERT_EQ(readWholeFile(resolv.path()).rfind("nameserver 10.8.0.53\nnameserver 10.8.0.54\n", 0),
              0u);
    ASSERT_TRUE(dns.active());

    const auto restored = ns.exec({VELMORA_TUNNEL, "--restore-dns", "--dns-state-dir", state});
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_EQ(readWholeFile(resolv.path()), original);
    EXPECT_FALSE(dns.active());  // the snapshot goes after the restore

    // Nothing kept: a second run changes nothing and succeeds.
    std::ofstream(resolv.path(), std::ios::binary) << "nameserver 198.51.100.1\n";
    const auto again = ns.exec({VELMORA_TUNNEL, "--restore-dns", "--dns-state-dir", state});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(readWholeFile(resolv.path()), "nameserver 198.51.100.1\n");
}

// A restore-only run (a second start of the desktop program runs one) while a
// helper runs in the namespace leaves what that helper changed: the helper
// puts it back itself when it stops. One that ends while the restore waits
// for it leaves it to the restore.
TEST(HelperDnsNetns, RestoreOnlyModeLeavesARunningHelpersDnsAlone) {
    MIREL_REQUIRE_ROOT();
    NetNamespace ns;
    const std::string original = "nameserver 192.0.2.1\n";
    NamespaceResolvConf resolv(ns, original);
    const StateFolder top;
    ASSERT_FALSE(top.path.empty());
    const std::string state = top.path + "/state";

    // The running helper: its namespace's run guard, then its change.
    std::unique_ptr<extension::helperRunGuard> running;
    ns.runInside([&] { running = std::make_unique<extension::helperRunGuard>(); });
    ASSERT_EQ(running->state(), extension::helperRunGuard::State::Held) << running->error();
    auto backend = platform::createResolvConfBackend(resolv.path());
    extension::dnsOverride dns(*backend, state, [](std::string_view, bool) {});
    ns.runInside(
        [&] { ASSERT_EQ(dns.handleLine("dns set resolv.conf 10.8.0.53").value_or(""), "dns ok"); });
    const std::string overridden = readWholeFile(resolv.path());

    const auto left = ns.exec({VELMORA_TUNNEL, "--restore-dns", "--dns-state-dir", state});
    EXPECT_EQ(left.status, 0) << left.output;
    EXPECT_NE(left.output.find("another tunnel helper runs in this network namespace"),
              std::string::npos)
        << left.output;
    EXPECT_EQ(readWholeFile(resolv.path()), overridden);
    EXPECT_TRUE(dns.active());

    // A helper on its way out when the restore starts, killed before its own
    // restore: the restore, which waited for it, puts back what it kept.
    ProgramResult restored;
    std::thread restore([&] {
        restored = ns.exec({VELMORA_TUNNEL, "--restore-dns", "--dns-state-dir", state});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    running.reset();
    restore.join();
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_EQ(readWholeFile(resolv.path()), original);
    // Neither leaves its guard's file behind.
    std::string guardFile;
    ns.runInside([&] {
        guardFile = extension::helperRunGuard::directory() + "/tunnel-helper." +
                    extension::networkNamespaceId() + ".lock";
    });
    EXPECT_FALSE(std::filesystem::exists(guardFile)) << guardFile;
}

// A helper killed in a namespace that is then deleted; the next namespace
// gets its number when the kernel hands it out again (tried a few times), or
// another one. Neither the restore-only run there nor an override there uses
// what the gone namespace's helper kept. Where the number is another's, the
// snapshot stays and both say why; where it is the gone one's, the first that
// meets it moves it aside and goes on.
TEST(HelperDnsNetns, WhatAGoneNamespaceKeptNeverReachesANewOne) {
    MIREL_REQUIRE_ROOT();
    const StateFolder top;
    ASSERT_FALSE(top.path.empty());
    const std::string state = top.path + "/state";
    std::string snapshot, kept;
    std::uint64_t goneInode = 0;
    {
        NetNamespace gone;
        NamespaceResolvConf resolv(gone, "nameserver 192.0.2.1\n");
        auto backend = platform::createResolvConfBackend(resolv.path());
        extension::dnsOverride dns(*backend, state, [](std::string_view, bool) {});
        gone.runInside([&] {
            goneInode = extension::thisNetworkNamespace().inode;
            ASSERT_EQ(dns.handleLine("dns set resolv.conf 10.8.0.53").value_or(""), "dns ok");
        });
        snapshot = dns.snapshotPath();
        kept = readWholeFile(snapshot);
    }
    ASSERT_FALSE(kept.empty());
    std::unique_ptr<NetNamespace> next;
    std::uint64_t inode = 0;
    for (int attempt = 0; attempt < 20 && inode != goneInode; ++attempt) {
        next.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt * 20));
        next = std::make_unique<NetNamespace>();
        next->runInside([&] { inode = extension::thisNetworkNamespace().inode; });
    }
    const bool reused = inode == goneInode;
    SCOPED_TRACE(reused ? "the new namespace has the gone one's number"
                        : "the kernel gave the new namespace another number");
    const std::string theirs = "nameserver 198.51.100.1\n";
    NamespaceResolvConf resolv(*next, theirs);

    const auto restored = next->exec({VELMORA_TUNNEL, "--restore-dns", "--dns-state-dir", state});
    if (reused) {
        EXPECT_EQ(restored.status, 0) << restored.output;
        EXPECT_NE(restored.output.find(snapshot + " moved to " + snapshot +
                                       ".gone: its network namespace is gone (this one has its "
                                       "number)"),
                  std::string::npos)
            << restored.output;
        EXPECT_EQ(readWholeFile(snapshot + ".gone"), kept);
        EXPECT_FALSE(std::filesystem::exists(snapshot));
    } else {
        EXPECT_EQ(restored.status, 1) << restored.output;
        EXPECT_NE(restored.output.find(snapshot + " stays kept: "), std::string::npos)
            << restored.output;
        EXPECT_EQ(readWholeFile(snapshot), kept);
    }
    EXPECT_EQ(readWholeFile(resolv.path()), theirs);

    auto backend = platform::createResolvConfBackend(resolv.path());
    extension::dnsOverride dns(*backend, state, [](std::string_view, bool) {});
    next->runInside([&] {
        const std::string answer = dns.handleLine("dns set resolv.conf 10.8.0.54").value_or("");
        if (reused) {
            EXPECT_EQ(answer, "dns ok");
            EXPECT_EQ(dns.restoreAll(), "");
        } else {
            EXPECT_NE(answer.find("stays kept"), std::string::npos) << answer;
            EXPECT_NE(dns.restoreAll().find("stays kept"), std::string::npos);
        }
    });
    EXPECT_EQ(readWholeFile(resolv.path()), theirs);
    EXPECT_EQ(readWholeFile(reused ? snapshot + ".gone" : snapshot), kept);
}

}  // namespace
}  // namespace mirel::test
