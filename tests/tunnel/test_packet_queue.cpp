// The packet queue wakes only as many consumers as it got items; nothing may
// be left queued while every consumer sleeps, and close wakes them all.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "mirel/tunnel/packet_queue.h"

namespace mirel {
namespace {

struct Item {
    int value = 0;
};

// Consumers woken one per item, and one per batch of 8 as the packet workers are.
class RingQueueWakes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RingQueueWakes, EveryItemReachesAConsumerWhateverTheBatchSizes) {
    constexpr int kConsumers = 6;
    constexpr int kItems = 20000;
    RingQueue<Item> queue(64, GetParam());
    std::vector<Item> items(kItems);
    std::atomic<int> taken{0};
    std::atomic<long long> sum{0};
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
        consumers.emplace_back([&] {
            Item* batch[8];
            std::size_t n;
            while ((n = queue.pop_batch(batch)) > 0) {
                for (std::size_t i = 0; i < n; ++i) sum += batch[i]->value;
                taken += static_cast<int>(n);
            }
        });
    }
    // Single items and batches of every size up to 12, so pushes meet any number of sleepers.
    int next = 0;
    int size = 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (next < kItems && std::chrono::steady_clock::now() < deadline) {
        Item* batch[12];
        const int count = std::min(size, kItems - next);
        for (int i = 0; i < count; ++i) {
            items[next + i].value = next + i;
            batch[i] = &items[next + i];
        }
        std::size_t pushed = 0;
        while (pushed < static_cast<std::size_t>(count) &&
               std::chrono::steady_clock::now() < deadline)
            pushed += queue.try_push_batch(std::span<Item* const>(batch + pushed, count - pushed));
        next += count;
        size = size % 12 + 1;
        if (next % 97 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // Everything must drain without any further push to wake a consumer.
    while (taken.load() < kItems && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(taken.load(), kItems);
    EXPECT_EQ(sum.load(), static_cast<long long>(kItems) * (kItems - 1) / 2);
    queue.close();
    for (auto& consumer : consumers) consumer.join();  // close wakes every sleeper
    EXPECT_TRUE(queue.empty());
}

// 32: a push wakes one consumer for more items than a consumer takes at once.
INSTANTIATE_TEST_SUITE_P(ItemsPerWake, RingQueueWakes, ::testing::Values(1, 8, 32));

TEST(RingQueue, OneItemForManySleepersIsTakenOnceAndCloseWakesTheRest) {
    RingQueue<Item> queue(4, 8);
    Item item;
    std::atomic<int> taken{0};
    std::vector<std::thread> consumers;
    for (int c = 0; c < 4; ++c) {
        consumers.emplace_back([&] {
            Item* batch[8];
            std::size_t n;
            while ((n = queue.pop_batch(batch)) > 0) taken += static_cast<int>(n);
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let them sleep
    ASSERT_TRUE(queue.try_push(&item));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (taken.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(taken.load(), 1);
    queue.close();
    for (auto& consumer : consumers) consumer.join();
    EXPECT_EQ(taken.load(), 1);
}

// Objects given back in one batch reach every getter that sleeps for one.
TEST(ObjectPool, BatchPutWakesAsManyWaitersAsItGivesBack) {
    ObjectPool<Item> pool(4);
    Item* all[4];
    ASSERT_EQ(pool.try_get_batch(all), 4u);
    Item* none[2];
    EXPECT_EQ(pool.try_get_batch(none), 0u);
    std::atomic<int> got{0};
    std::vector<std::thread> getters;
    for (int i = 0; i < 3; ++i)
        getters.emplace_back([&] {
            if (Item* item = pool.get()) {
                ++got;
                pool.put(item);  // goes round: each getter must see one
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let them sleep
    pool.put_batch(std::span<Item* const>(all, 2));
    for (auto& getter : getters) getter.join();  // hangs if a wake-up is lost
    EXPECT_EQ(got.load(), 3);
    pool.put_batch(std::span<Item* const>(all + 2, 2));
    EXPECT_EQ(pool.available(), 4u);
}

// What a stash holds counts as free, and all of it goes back to the pool.
TEST(PoolStash, HeldObjectsCountAsFreeAndGoBack) {
    ObjectPool<Item> pool(10);
    std::atomic<std::size_t> parked{0};
    const auto free = [&] { return pool.available() + parked.load(); };
    Item* taken = nullptr;
    {
        PoolStash<Item, 4> stash(pool, parked);
        taken = stash.try_take();
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(pool.available(), 6u);  // took four in one go
        EXPECT_EQ(free(), 9u);            // three of them still free
        stash.release();
        EXPECT_EQ(pool.available(), 9u);
        EXPECT_EQ(parked.load(), 0u);
        std::vector<Item*> rest;
        while (Item* item = stash.try_take()) rest.push_back(item);
        EXPECT_EQ(rest.size(), 9u);  // everything but the one held
        EXPECT_EQ(free(), 0u);
        EXPECT_EQ(stash.try_take(), nullptr);
        pool.put_batch(rest);
        pool.put(taken);
        taken = stash.try_take();  // refills once objects come back
        EXPECT_NE(taken, nullptr);
        EXPECT_EQ(free(), 9u);
    }
    // The stash gave back what it still held; `taken` is still out.
    EXPECT_EQ(parked.load(), 0u);
    EXPECT_EQ(pool.available(), 9u);
}

}  // namespace
}  // namespace mirel
