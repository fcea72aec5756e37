// The send counters stay above every counter an earlier run reserved, whatever
// the clock says at the next start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mirel/tunnel/counter_reservation.h"
#include "tests/tunnel/tunnel_fixture.h"

namespace mirel::test {
namespace {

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
        std::ifstream in(path_);
        std::string text;
        std::getline(in, text);
        return text;
    }

    std::string dir_, path_;
};

// Each run uses counters from its start; the next run's clock may be anywhere.
TEST_F(CounterReservationTest, RestartsNeverGoBelowWhatWasReserved) {
    std::uint64_t highestUsed = 0;
    {
        counterReservation run(path_, 100);
        std::uint64_t value = run.startAt(10'000);
        EXPECT_EQ(value, 10'000u);
        EXPECT_EQ(stored(), "10100");
        // Use 260 counters, extending whenever asked to.
        std::uint64_t next = run.extendAt();
        for (int i = 0; i < 260; ++i, ++value)
            if (value >= next)
                next = run.extend(value);
        highestUsed = value - 1;
        EXPECT_GT(std::stoull(stored()), highestUsed);
    }
    struct Case {
        const char* name;
        std::uint64_t clock;
        bool clockWins;
    };
    for (const Case c :
         {Case{"clock stepped back", 5'000, false}, Case{"clock unchanged", 10'000, false},
          Case{"clock far ahead", 1'000'000, true}}) {
        const std::string before = stored();
        counterReservation restarted(path_, 100);
        const std::uint64_t first = restarted.startAt(c.clock);
        EXPECT_GT(first, highestUsed) << c.name;
        EXPECT_GE(first, std::stoull(before)) << c.name;
        EXPECT_EQ(first == c.clock, c.clockWins) << c.name;
        highestUsed = first;
    }
}

TEST_F(CounterReservationTest, UnreadableOrUnwritableFloorFallsBackToTheClock) {
    {
        std::ofstream(path_) << "not a number\n";
        counterReservation run(path_, 100);
        EXPECT_EQ(run.startAt(777), 777u);
        EXPECT_EQ(stored(), "877");  // rewritten
    }
    counterReservation nowhere(dir_ + "/missing/nonce-floor", 100);
    EXPECT_EQ(nowhere.startAt(42), 42u);
    // A second peer of the same run starts after the first one's range.
    EXPECT_EQ(nowhere.startAt(42), 142u);
}

// A device's peers take their first counter from the reservation: a floor far
// above the clock (an earlier run with a clock that was ahead) is respected.
TEST_F(CounterReservationTest, PeerCountersStartAtTheStoredFloor) {
    const auto now =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    const std::uint64_t floor = now + 1'000'000'000'000'000ull;
    std::ofstream(path_) << floor << "\n";
    DeviceSettings settings;
    settings.workers = 1;
    settings.counters = std::make_shared<counterReservation>(path_, 1000);
    auto device =
        wgDevice::newDevice(std::make_unique<MemoryTun>(1340), testTunnelInfo(), nullptr, settings);
    std::string error;
    peerStruct* peer = device->NewPeer(testTunnelInfo().TunnelKeys, error);
    ASSERT_NE(peer, nullptr) << error;
    EXPECT_EQ(peer->nextCounter(), floor);
    // Crossing half the range reserves the next one before its counters are used.
    for (int i = 0; i < 600; ++i) peer->nextCounter();
    EXPECT_GT(std::stoull(stored()), floor + 600);
    device->Close();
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
    EXPECT_EQ(floor.startAt(1'000), 1'000u);
    EXPECT_EQ(held, 0);
    ASSERT_GE(takenOn.size(), 2u);  // the read and the store
    for (const auto id : takenOn) EXPECT_EQ(id, std::this_thread::get_id());
    const auto before = takenOn.size();
    std::thread::id worker;
    std::thread([&] {
        worker = std::this_thread::get_id();
        floor.extend(floor.extendAt());
    }).join();
    ASSERT_EQ(takenOn.size(), before + 1);
    EXPECT_EQ(takenOn.back(), worker);
    EXPECT_EQ(held, 0);
    EXPECT_EQ(heldAtMost, 1);
    EXPECT_EQ(stored(), std::to_string(floor.extendAt() + 50));
}

}  // namespace
}  // namespace mirel::test
