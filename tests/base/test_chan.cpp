/*
 * Tests the bounded channel Chan: items come out in order, try_push refuses when full, and timed
 * pushes and pops give up after their timeout. After close, pushes fail and queued items still
 * drain before pop answers nothing, and close wakes blocked threads. No item is lost with many
 * producers and consumers, and a capacity of zero is raised to one.
 */
#include "mirel/base/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using mirel::Chan;

TEST(Chan, KeepsOrderAndRefusesWhenFull) {
    Chan<int> chan(2);
    EXPECT_TRUE(chan.try_push(1));
    EXPECT_TRUE(chan.try_push(2));
    EXPECT_FALSE(chan.try_push(3));
    EXPECT_EQ(chan.pop(), 1);
    EXPECT_EQ(chan.pop(), 2);
    EXPECT_EQ(chan.try_pop(), std::nullopt);
}

TEST(Chan, CloseDrainsQueuedItemsThenAnswersNothing) {
    Chan<int> chan(4);
    chan.push(7);
    chan.close();
    chan.close();  // harmless
    EXPECT_FALSE(chan.push(8));
    EXPECT_FALSE(chan.try_push(8));
    EXPECT_EQ(chan.pop(), 7);
    // The item queued before close still comes out; only then does pop answer nullopt.
    EXPECT_EQ(chan.pop(), std::nullopt);
}

TEST(Chan, PopForTimesOut) {
    Chan<int> chan(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(chan.pop_for(50ms), std::nullopt);
    // The call must have waited about its timeout rather than returning at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
}

TEST(Chan, PushForTimesOutWhenFull) {
    Chan<int> chan(1);
    chan.push(1);
    EXPECT_FALSE(chan.push_for(2, 30ms));
    // The refused push leaves the queue as it was.
    EXPECT_EQ(chan.size(), 1u);
}

TEST(Chan, CloseWakesBlockedPopperAndPusher) {
    Chan<int> empty(1);
    Chan<int> full(1);
    full.push(1);
    std::atomic<int> woken{0};
    std::thread popper([&] {
        if (!empty.pop())
            ++woken;
    });
    std::thread pusher([&] {
        if (!full.push(2))
            ++woken;
    });
    // The sleep gives both threads time to block; close must then make the pop return nullopt and
    // the push return false.
    std::this_thread::sleep_for(20ms);
    empty.close();
    full.close();
    popper.join();
    pusher.join();
    EXPECT_EQ(woken, 2);
}

TEST(Chan, ManyProducersAndConsumersLoseNothing) {
    constexpr int kProducers = 4, kItems = 2000;
    Chan<int> chan(8);
    std::atomic<long> sum{0};
    std::atomic<int> count{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&] {
            // Each producer pushes 1 to 2000 into a channel of eight slots, so producers block
            // often.
            for (int i = 1; i <= kItems; ++i) chan.push(i);
        });
    std::vector<std::thread> consumers;
    for (int c = 0; c < 3; ++c)
        consumers.emplace_back([&] {
            while (auto v = chan.pop()) {
                sum += *v;
                ++count;
            }
        });
    for (auto& t : threads) t.join();
    // Closing only after every producer has finished lets consumers stop only once the queue is
    // empty.
    chan.close();
    for (auto& t : consumers) t.join();
    EXPECT_EQ(count, kProducers * kItems);
    // 2000 × 2001 / 2 = 2,001,000 per producer, times 4 = 8,004,000.
    EXPECT_EQ(sum, static_cast<long>(kProducers) * kItems * (kItems + 1) / 2);
}

TEST(Chan, CapacityZeroActsAsOne) {
    Chan<int> chan(0);
    EXPECT_EQ(chan.capacity(), 1u);
    EXPECT_TRUE(chan.try_push(1));
    EXPECT_FALSE(chan.try_push(2));
}
