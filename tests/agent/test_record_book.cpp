/*
 * Tests for recordBook, which holds the agent's records in groups (user, device, network, latest,
 * log, tunnel, controller TLS). Callers change a group through an update callback and read it back
 * as a value. The tests check that groups stay apart, that reads are independent copies, and that
 * updateRecords changes several groups in one call. They also check the deduplicating
 * excluded-server list, that the tunnel lock is separate from the records lock, and that no change
 * is lost when threads write at once. Each test starts from a fresh book.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mirel/model/record_book.h"

namespace mirel {
namespace {

using namespace std::chrono_literals;

TEST(RecordBook, EachGroupKeepsItsOwnChanges) {
    recordBook book;
    book.updateUserInfo([](userInfoGroup& user) { user.userName = "ann"; });
    book.updateDeviceInfo([](deviceInfoGroup& device) { device.sn = "device-1"; });
    book.updateNetworkInfo([](networkInfoGroup& network) { network.port = "8443"; });
    book.updateLatestInfo([](latestInfoGroup& latest) { latest.version = "2.1"; });
    book.updateLogInfo([](logInfoGroup& log) { log.sdkLogFilePath = "/var/agent.log"; });
    book.updateTunInfo([](tunnelInfo& tunnel) { tunnel.ServerIp = "198.51.100.7"; });

    EXPECT_EQ(book.userInfo().userName, "ann");
    EXPECT_EQ(book.deviceInfo().sn, "device-1");
    EXPECT_EQ(book.networkInfo().port, "8443");
    EXPECT_EQ(book.latestInfo().version, "2.1");
    EXPECT_EQ(book.logInfo().sdkLogFilePath, "/var/agent.log");
    EXPECT_EQ(book.tunInfo().ServerIp, "198.51.100.7");
    // Nothing leaked into a neighbouring field or group.
    EXPECT_EQ(book.userInfo().password, "");
    EXPECT_EQ(book.deviceInfo().devType, "");
    EXPECT_EQ(book.networkInfo().ip, "");
    EXPECT_EQ(book.logInfo().appLogFilePath, "");
    // No update touched controllerTls, so it must still hold its default.
    EXPECT_EQ(book.controllerTls().caPem, "");
}

TEST(RecordBook, ReadsAreCopiesThatLaterChangesDoNotReach) {
    recordBook book;
    book.updateUserInfo([](userInfoGroup& user) { user.dnsConfig = {"10.0.0.53"}; });
    // `before` is a value, so the later update cannot reach it.
    const userInfoGroup before = book.userInfo();
    book.updateUserInfo([](userInfoGroup& user) { user.dnsConfig.push_back("10.0.0.54"); });
    EXPECT_EQ(before.dnsConfig, std::vector<std::string>{"10.0.0.53"});
    // The second update sees the vector the first one left, so updates change the stored group in
    // place rather than starting from defaults.
    EXPECT_EQ(book.userInfo().dnsConfig, (std::vector<std::string>{"10.0.0.53", "10.0.0.54"}));
}

TEST(RecordBook, UpdateRecordsChangesSeveralGroupsAtOnce) {
    recordBook book;
    // One callback gets the whole agentRecords; each change must then show through its own group
    // reader.
    book.updateRecords([](agentRecords& records) {
        records.network.ip = "ctl.example";
        records.device.os = "linux";
        records.controllerTls.serverName = "ctl.example";
        records.user.cloudBoxId = "box-1";
    });
    EXPECT_EQ(book.networkInfo().ip, "ctl.example");
    EXPECT_EQ(book.deviceInfo().os, "linux");
    EXPECT_EQ(book.controllerTls().serverName, "ctl.example");
    EXPECT_EQ(book.userInfo().cloudBoxId, "box-1");
}

TEST(RecordBook, ExcludedServers) {
    struct step {
        const char* address;
        bool deduplicate;
    };
    struct excludedCase {
        const char* name;
        std::vector<step> steps;
        std::vector<std::string> expected;
    };
    // Each case replays its steps on a fresh book. In the last case, "a" is added without
    // deduplication and then with it; the second add is dropped because the check scans the whole
    // list, including entries added without it.
    const excludedCase cases[] = {
        {"appends in order", {{"a", false}, {"b", false}}, {"a", "b"}},
        {"without deduplication a repeat is listed again",
         {{"a", false}, {"a", false}},
         {"a", "a"}},
        {"with deduplication a repeat is left out",
         {{"a", true}, {"b", true}, {"a", true}},
         {"a", "b"}},
        {"deduplication looks at the earlier entries too", {{"a", false}, {"a", true}}, {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recordBook book;
        // Set first so the test can show that addExcludedServer leaves the rest of the network
        // group alone.
        book.updateNetworkInfo([](networkInfoGroup& network) { network.ip = "kept"; });
        for (const auto& s : c.steps) book.addExcludedServer(s.address, s.deduplicate);
        EXPECT_EQ(book.networkInfo().excludedServers, c.expected);
        EXPECT_EQ(book.networkInfo().ip, "kept");
    }
}

// The tunnel parameters have a lock of their own: the records stay usable while
// the tunnel lock is held for the data plane's key-table build. One shared lock
// would deadlock here.
TEST(RecordBook, TheTunnelLockIsNotTheRecordsLock) {
    // The book and promise are shared because the thread is detached: if it deadlocks, it outlives
    // the test and still needs both.
    auto book = std::make_shared<recordBook>();
    book->updateTunInfo([](tunnelInfo& tunnel) { tunnel.ServerIp = "198.51.100.7"; });
    auto done = std::make_shared<std::promise<std::string>>();
    auto finished = done->get_future();
    std::thread([book, done] {
        std::string seen;
        // While this callback runs the tunnel lock is held; updateUserInfo and userInfo then take
        // the records lock from the same thread.
        book->withTunInfo([&](const tunnelInfo& tunnel) {
            book->updateUserInfo([&](userInfoGroup& user) { user.userName = tunnel.ServerIp; });
            seen = book->userInfo().userName;
        });
        done->set_value(seen);
    }).detach();
    // The bounded wait turns a deadlock into a failure instead of a hang, and ASSERT stops before
    // get(), which would block forever.
    ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(finished.get(), "198.51.100.7");
}

// Four threads each make 200 rounds, 800 in all. Addresses are "t.i", so each is unique and
// deduplication drops none: the list must hold 800 entries. The 800 increments of ZantivpnId must
// all survive, so no update may be lost.
TEST(RecordBook, ConcurrentChangesAreAllKept) {
    recordBook book;
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&book, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string address = std::to_string(t) + "." + std::to_string(i);
                book.addExcludedServer(address, true);
                book.updateTunInfo([](tunnelInfo& tunnel) { ++tunnel.ZantivpnId; });
                // The reads interleave with writes on both locks to exercise them under
                // contention.
                book.withTunInfo([](const tunnelInfo& tunnel) { (void)tunnel.ServerIp.size(); });
                (void)book.userInfo();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(book.networkInfo().excludedServers.size(), std::size_t{kThreads * kEach});
    EXPECT_EQ(book.tunInfo().ZantivpnId, std::uint32_t{kThreads * kEach});
}

}  // namespace
}  // namespace mirel
