// The simulator's wire lock goes to a task that waits before the holder can
// take it back: the tun task, reading round after round under a long download,
// must not starve a receive task that waits to reflect a probe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tools/access_server_sim/fair_lock.h"

namespace mirel::sim {
namespace {

TEST(FairLock, AWaiterGetsTheLockBeforeTheHolderTakesItAgain) {
    FairLock lock;
    lock.lock();
    std::atomic<bool> waiterHeld{false};
    std::thread waiter([&] {
        lock.lock();
        waiterHeld = true;
        lock.unlock();
    });
    for (int i = 0; i < 10000 && lock.queued() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(lock.queued(), 2u) << "the waiter never asked";
    // The holder lets go and tries to grab it again at once, as the tun task
    // does between rounds: the turn is the waiter's.
    lock.unlock();
    const bool tookBack = lock.try_lock();
    EXPECT_TRUE(!tookBack || waiterHeld.load()) << "taken back before the waiter's turn";
    if (tookBack)  // the waiter was that quick
        lock.unlock();
    lock.lock();
    EXPECT_TRUE(waiterHeld.load());
    lock.unlock();
    waiter.join();
}

TEST(FairLock, HoldersExcludeEachOther) {
    FairLock lock;
    int inside = 0, most = 0;
    long total = 0;
    std::vector<std::thread> tasks;
    for (int t = 0; t < 4; ++t) {
        tasks.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (t % 2 == 1) {  // half use try_lock, as receive tasks do
                    if (!lock.try_lock())
                        continue;
                } else {
                    lock.lock();
                }
                most = std::max(most, ++inside);
                ++total;
                --inside;
                lock.unlock();
            }
        });
    }
    for (auto& task : tasks) task.join();
    EXPECT_EQ(most, 1);
    EXPECT_GE(total, 4000);  // every blocking lock() got its turn
}

}  // namespace
}  // namespace mirel::sim
