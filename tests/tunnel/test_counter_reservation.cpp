// The send counters stay above every counter an earlier run reserved, whatever
// the clock says at the next start; a floor that cannot be read or kept stops
// sealing instead of guessing, and no counter ever wraps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mirel/tunnel/counter_reservation.h"
#include "tests/support/log_capture.h"
#include "tests/tunnel/tunnel_fixture.h"

namespace mirel::test {
namespace {

constexpr std::uint64_t kEnd = counterReservation::kEnd;

std::uint64_t nowNanoseconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// Hears why a device closed itself.
struct ClosingHost : RecordingHost {
    std::atomic<bool> closed{false};
    std::atomic<deviceCloseCause> cause{deviceCloseCause::tunFailed};
    void deviceClosed(wgDevice& device) override {
        cause = device.closeCause();
        closed = true;
    }
};

class CounterReservationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = ::testing::TempDir() + "counter-floor-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(dir_);
        ASSERT_TRUE(std::filesystem::create_directories(dir_));
        path_ = dir_ + "/nonce-floor";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string stored() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void plant(const std::string& bytes) const { std::ofstream(path_, std::ios::binary) << bytes; }

    // A device whose peers reserve their counters in `path` in ranges of `size`.
    std::shared_ptr<wgDevice> device(std::uint64_t size, ClosingHost* host = nullptr) {
        DeviceSettings settings;
        settings.workers = 1;
        settings.counters = std::make_shared<counterReservation>(path_, size);
        return wgDevice::newDevice(std::make_unique<MemoryTun>(1340), testTunnelInfo(), host,
                                   settings);
    }

    std::string dir_, path_;
};

// Each run uses counters from its start; the next run's clock may be anywhere.
TEST_F(CounterReservationTest, RestartsNeverGoBelowWhatWasReserved) {
    std::uint64_t highestUsed = 0;
    {
        auto run = device(100);
        std::string error;
        peerStruct* peer = run->NewPeer(testTunnelInfo().TunnelKeys, error);
        ASSERT_NE(peer, nullptr) << error;
        for (int i = 0; i < 260; ++i) {
            const auto value = peer->nextCounter();
            ASSERT_TRUE(value);
            EXPECT_GT(*value, highestUsed);
            highestUsed = *value;
            EXPECT_GT(std::stoull(stored()), highestUsed) << "used before it was stored";
        }
        run->Close();
    }
    struct Case {
        const char* name;
        std::uint64_t clock;
        bool clockWins;
    };
    for (const Case c :
         {Case{"clock stepped back", 5'000, false}, Case{"clock unchanged", highestUsed, false},
          Case{"clock far ahead", highestUsed + 1'000'000, true}}) {
        const std::uint64_t before = std::stoull(stored());
        counterReservation restarted(path_, 100);
        std::string error;
        const auto first = restarted.reserveFirst(c.clock, error);
        ASSERT_TRUE(first) << c.name << ": " << error;
        EXPECT_GT(first->first, highestUsed) << c.name;
        EXPECT_GE(first->first, before) << c.name;
        EXPECT_EQ(first->first == c.clock, c.clockWins) << c.name;
        EXPECT_EQ(stored(), std::to_string(first->end) + "\n") << c.name;
        highestUsed = first->end - 1;
    }
}

// A floor that is not exactly what the writer wrote may have held any value, so
// nothing is reserved (the tunnel does not start) and the file is left as found.
TEST_F(CounterReservationTest, ADamagedOrUnreadableFloorRefusesEveryRange) {
    const std::string floor = std::to_string(nowNanoseconds() + 1'000'000'000'000ull) + "\n";
    const struct {
        const char* name;
        std::string bytes;
    } damaged[] = {
        {"one byte appended", floor + "7"},
        {"a line appended", floor + floor},
        {"truncated by one byte", floor.substr(0, floor.size() - 1)},
        {"truncated to half", floor.substr(0, floor.size() / 2)},
        {"empty", ""},
        {"garbage", "\x7f\x45\x4c\x46\x02\x01\x01\n"},
        {"a blank before the line break", floor.substr(0, floor.size() - 1) + " \n"},
        {"a sign", "+" + floor},
        {"above 2^64-1", "18446744073709551616\n"},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.name);
        plant(c.bytes);
        counterReservation run(path_, 100);
        std::string error;
        EXPECT_FALSE(run.reserveFirst(1, error));
        EXPECT_NE(error.find(path_), std::string::npos) << error;
        EXPECT_EQ(stored(), c.bytes) << "the damaged floor was overwritten";
        // Not even a later try of the same run, nor with a clock far ahead.
        EXPECT_FALSE(run.reserveFirst(kEnd - 1000, error));
    }

    // Not a regular file, or a link (which the helper never writes): not read.
    std::filesystem::remove(path_);
    std::filesystem::create_directory(path_);
    std::string error;
    EXPECT_FALSE(counterReservation(path_, 100).reserveFirst(1, error));
    std::filesystem::remove(path_);
    std::ofstream(dir_ + "/elsewhere") << floor;
    std::filesystem::create_symlink(dir_ + "/elsewhere", path_);
    EXPECT_FALSE(counterReservation(path_, 100).reserveFirst(1, error));

    // The writer's own form is read, and a missing file is a first run.
    std::filesystem::remove(path_);
    const auto first = counterReservation(path_, 100).reserveFirst(1, error);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(first->first, 1u);
    const auto again = counterReservation(path_, 100).reserveFirst(1, error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->first, 101u);
}

// Without a durable floor no peer gets a counter: the device refuses the peer,
// so the tunnel start fails instead of sealing for a whole run unrecorded.
TEST_F(CounterReservationTest, AnUnwritableFloorRefusesThePeer) {
    std::ofstream(dir_ + "/file") << "x";
    for (const std::string& where : {dir_ + "/missing/nonce-floor", dir_ + "/file/nonce-floor"}) {
        SCOPED_TRACE(where);
        DeviceSettings settings;
        settings.workers = 1;
        settings.counters = std::make_shared<counterReservation>(where, 100);
        auto run = wgDevice::newDevice(std::make_unique<MemoryTun>(1340), testTunnelInfo(), nullptr,
                                       settings);
        std::string error;
        EXPECT_EQ(run->NewPeer(testTunnelInfo().TunnelKeys, error), nullptr);
        EXPECT_NE(error.find("cannot store the counter floor"), std::string::npos) << error;
        EXPECT_EQ(run->peer(), nullptr);
        run->Close();
    }
}

// A floor planted near the top: the last counter is 2^64-2, nothing wraps to 0,
// and the device closes itself saying why.
TEST_F(CounterReservationTest, CountersNearTheTopEndTheTunnelInsteadOfWrapping) {
    plant(std::to_string(kEnd - 10) + "\n");
    ClosingHost host;
    auto run = device(4, &host);
    std::string error;
    peerStruct* peer = run->NewPeer(testTunnelInfo().TunnelKeys, error);
    ASSERT_NE(peer, nullptr) << error;
    std::vector<std::uint64_t> used;
    for (int i = 0; i < 20; ++i)
        if (const auto value = peer->nextCounter())
            used.push_back(*value);
    ASSERT_EQ(used.size(), 10u);
    for (std::size_t i = 0; i < used.size(); ++i) EXPECT_EQ(used[i], kEnd - 10 + i);
    EXPECT_EQ(stored(), std::to_string(kEnd) + "\n");
    EXPECT_FALSE(peer->nextCounter()) << "spent stays spent";
    ASSERT_TRUE(eventually([&] { return host.closed.load(); }));
    EXPECT_EQ(host.cause.load(), deviceCloseCause::countersSpent);
    EXPECT_TRUE(run->isClosed());

    // The next start finds nothing left and refuses.
    counterReservation next(path_, 4);
    EXPECT_FALSE(next.reserveFirst(1, error));
    EXPECT_NE(error.find("no sealing counter is left"), std::string::npos) << error;
}

// The floor stops growing mid-run (its directory is gone): the counters of the
// stored range are still used, the store is tried again a bounded number of
// times (never per message), and when the range is used up the device closes
// before one counter beyond it is sealed.
TEST_F(CounterReservationTest, AFloorThatCannotGrowEndsTheTunnelAtTheStoredEnd) {
    testing::LogCapture log;
    ClosingHost host;
    constexpr std::uint64_t kSize = 1024;
    auto run = device(kSize, &host);
    std::string error;
    peerStruct* peer = run->NewPeer(testTunnelInfo().TunnelKeys, error);
    ASSERT_NE(peer, nullptr) << error;
    const std::uint64_t end = std::stoull(stored());
    std::filesystem::remove_all(dir_);

    std::uint64_t count = 0, last = 0;
    while (const auto value = peer->nextCounter()) {
        ASSERT_LT(*value, end) << "sealed beyond the stored floor";
        last = *value;
        ASSERT_LE(++count, kSize);
    }
    EXPECT_EQ(count, kSize);
    EXPECT_EQ(last, end - 1);
    ASSERT_TRUE(eventually([&] { return host.closed.load(); }));
    EXPECT_EQ(host.cause.load(), deviceCloseCause::countersSpent);

    const std::string text = log.text();
    std::size_t tries = 0;
    for (auto at = text.find("the counter floor cannot grow"); at != std::string::npos;
         at = text.find("the counter floor cannot grow", at + 1))
        ++tries;
    EXPECT_GE(tries, 2u);
    EXPECT_LE(tries, 12u) << "retried about log2(" << kSize / 2 << ") times, not per message";
}

// A store that fails for a while and then works again: the run goes on.
TEST_F(CounterReservationTest, AFloorThatComesBackKeepsTheTunnelGoing) {
    ClosingHost host;
    auto run = device(64, &host);
    std::string error;
    peerStruct* peer = run->NewPeer(testTunnelInfo().TunnelKeys, error);
    ASSERT_NE(peer, nullptr) << error;
    std::filesystem::create_directory(path_ + ".new");  // every store fails
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(peer->nextCounter());
    std::filesystem::remove(path_ + ".new");
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 500; ++i) {
        const auto value = peer->nextCounter();
        ASSERT_TRUE(value) << "at " << i;
        EXPECT_TRUE(seen.insert(*value).second);
        EXPECT_GT(std::stoull(stored()), *value);
    }
    EXPECT_FALSE(host.closed.load());
    run->Close();
}

// Two peers of one device reserve in turn: their counters never meet, also
// when one grows after the other took the range right behind its own.
TEST_F(CounterReservationTest, PeersOfOneDeviceNeverShareACounter) {
    auto run = device(16);
    std::string error;
    peerStruct* first = run->NewPeer(testTunnelInfo().TunnelKeys, error);
    ASSERT_NE(first, nullptr) << error;
    peerStruct* second = run->NewPeer(testTunnelInfo().TunnelKeys, error);
    ASSERT_NE(second, nullptr) << error;
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 200; ++i)
        for (peerStruct* peer : {first, first, second}) {
            const auto value = peer->nextCounter();
            ASSERT_TRUE(value);
            EXPECT_TRUE(seen.insert(*value).second) << *value << " sealed twice";
            EXPECT_GT(std::stoull(stored()), *value);
        }
    run->Close();
}

// Tasks that seal at once (the reader, the health check) on two peers whose
// ranges interleave: every counter is handed out once, below the stored end.
TEST_F(CounterReservationTest, ConcurrentSealersNeverShareACounter) {
    auto run = device(256);
    std::string error;
    peerStruct* peers[2] = {run->NewPeer(testTunnelInfo().TunnelKeys, error),
                            run->NewPeer(testTunnelInfo().TunnelKeys, error)};
    ASSERT_NE(peers[0], nullptr) << error;
    ASSERT_NE(peers[1], nullptr) << error;
    constexpr int kTasks = 4, kEach = 5000;
    std::vector<std::vector<std::uint64_t>> taken(kTasks);
    std::vector<std::thread> tasks;
    for (int t = 0; t < kTasks; ++t)
        tasks.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                if (const auto value = peers[t % 2]->nextCounter())
                    taken[t].push_back(*value);
        });
    for (auto& task : tasks) task.join();
    std::set<std::uint64_t> seen;
    for (const auto& values : taken) {
        EXPECT_EQ(values.size(), std::size_t{kEach});
        for (const std::uint64_t value : values)
            EXPECT_TRUE(seen.insert(value).second) << value << " sealed twice";
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_LT(*seen.rbegin(), std::stoull(stored()));
    run->Close();
}

// A floor far above the clock (an earlier run with a clock that was ahead) is
// where a new peer starts.
TEST_F(CounterReservationTest, PeerCountersStartAtTheStoredFloor) {
    const std::uint64_t floor = nowNanoseconds() + 1'000'000'000'000'000ull;
    plant(std::to_string(floor) + "\n");
    auto run = device(1000);
    std::string error;
    peerStruct* peer = run->NewPeer(testTunnelInfo().TunnelKeys, error);
    ASSERT_NE(peer, nullptr) << error;
    EXPECT_EQ(peer->nextCounter(), floor);
    // Crossing half the range reserves the next one before its counters are used.
    for (int i = 0; i < 600; ++i) ASSERT_TRUE(peer->nextCounter());
    EXPECT_GT(std::stoull(stored()), floor + 600);
    run->Close();
}

// The access the program gives (a capability raised on one thread) is held by
// the thread that touches the file, around each read and store, and let go
// before the call returns.
TEST_F(CounterReservationTest, TheFileIsReachedOnlyInsideTheAccessOfItsThread) {
    std::vector<std::thread::id> takenOn;
    int held = 0, heldAtMost = 0;
    counterReservation floor(path_, 100, [&]() -> std::shared_ptr<void> {
        takenOn.push_back(std::this_thread::get_id());
        heldAtMost = std::max(heldAtMost, ++held);
        return std::shared_ptr<void>(nullptr, [&](void*) { --held; });
    });
    std::string error;
    const auto first = floor.reserveFirst(1'000, error);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(first->first, 1'000u);
    EXPECT_EQ(held, 0);
    ASSERT_GE(takenOn.size(), 2u);  // the read and the store
    for (const auto id : takenOn) EXPECT_EQ(id, std::this_thread::get_id());
    const auto before = takenOn.size();
    std::thread::id worker;
    counterReservation::range next;
    std::thread([&] {
        worker = std::this_thread::get_id();
        EXPECT_EQ(floor.reserveAfter(first->end, next), counterReservation::growth::reserved);
    }).join();
    ASSERT_EQ(takenOn.size(), before + 1);
    EXPECT_EQ(takenOn.back(), worker);
    EXPECT_EQ(held, 0);
    EXPECT_EQ(heldAtMost, 1);
    EXPECT_EQ(std::stoull(stored()), next.end);
}

}  // namespace
}  // namespace mirel::test
