// The ready latch hands an element from a worker to the in-order stage: a
// waiter returns only once the latch is open, and an open never goes unseen,
// whether the waiter is spinning or asleep when it comes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "mirel/tunnel/ready_latch.h"

namespace mirel {
namespace {

TEST(ReadyLatch, WaiterSeesTheWorkersWritesAndNoOpenIsLost) {
    constexpr int kRounds = 20000;
    ReadyLatch latch;
    int payload = 0;  // written before open, read after wait
    std::atomic<int> armed{-1};
    std::thread worker([&] {
        for (int round = 0; round < kRounds; ++round) {
            while (armed.load(std::memory_order_acquire) != round) std::this_thread::yield();
            // Every 64th round the waiter has certainly gone to sleep.
            if (round % 64 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            payload = round;
            latch.open();
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        latch.arm();
        armed.store(round, std::memory_order_release);
        latch.wait();  // hangs here if an open was lost
        ASSERT_TRUE(latch.isOpen());
        ASSERT_EQ(payload, round);
    }
    worker.join();
}

TEST(ReadyLatch, StartsOpenAndStaysOpenUntilArmed) {
    ReadyLatch latch;
    EXPECT_TRUE(latch.isOpen());
    latch.wait();  // returns at once
    latch.arm();
    EXPECT_FALSE(latch.isOpen());
    latch.open();
    latch.open();  // a second open is harmless
    EXPECT_TRUE(latch.isOpen());
}

}  // namespace
}  // namespace mirel
