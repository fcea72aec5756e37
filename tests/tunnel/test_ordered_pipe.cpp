// The simulator's ordered pipe: batches pass their in-order step in the order
// they were handed over, whichever task worked on them and however long the
// work took; idle() and drain() tell when everything handed over has passed;
// a pipe stopped with batches on their way ends without hanging and drops
// the ones no task took.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "tools/access_server_sim/ordered_pipe.h"

namespace mirel::sim {
namespace {

using namespace std::chrono_literals;

struct NumberedBatch {
    std::vector<int> numbers;
    bool worked = false;
    void clear() {
        numbers.clear();
        worked = false;
    }
};

TEST(OrderedPipe, BatchesPassInHandOverOrderWhateverTheWorkTakes) {
    for (const unsigned tasks : {1u, 2u, 4u}) {
        SCOPED_TRACE("tasks " + std::to_string(tasks));
        std::mutex seenMutex;
        std::vector<int> seen;
        std::atomic<int> unworked{0};
        {
            OrderedPipe<NumberedBatch> pipe(
                "testPipe", tasks,
                [](NumberedBatch& batch, wire::Sealer&) {
                    // Later batches often finish their work first.
                    thread_local std::minstd_rand random(std::random_device{}());
                    if (random() % 3 == 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
                    batch.worked = true;
                },
                [&](NumberedBatch& batch) {
                    if (!batch.worked)
                        unworked.fetch_add(1);
                    std::lock_guard lock(seenMutex);
                    seen.insert(seen.end(), batch.numbers.begin(), batch.numbers.end());
                });
            int next = 0;
            for (int round = 0; round < 400; ++round) {
                NumberedBatch& batch = pipe.filling();
                EXPECT_TRUE(batch.numbers.empty()) << "a batch came back uncleared";
                for (int i = 0; i <= round % 5; ++i) batch.numbers.push_back(next++);
                pipe.handOver();
                if (round % 50 == 49) {
                    pipe.drain();
                    EXPECT_TRUE(pipe.idle());
                    std::lock_guard lock(seenMutex);
                    EXPECT_EQ(seen.size(), static_cast<std::size_t>(next));
                }
            }
            pipe.drain();
            ASSERT_TRUE(pipe.idle());
            ASSERT_EQ(seen.size(), static_cast<std::size_t>(next));
        }
        for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], static_cast<int>(i));
        EXPECT_EQ(unworked.load(), 0);
    }
}

TEST(OrderedPipe, IdleOnlyOnceEverythingHandedOverHasPassed) {
    std::atomic<bool> release{false};
    OrderedPipe<NumberedBatch> pipe(
        "testPipe", 2,
        [&](NumberedBatch&, wire::Sealer&) {
            while (!release.load()) std::this_thread::sleep_for(1ms);
        },
        [](NumberedBatch&) {});
    EXPECT_TRUE(pipe.idle());
    pipe.filling().numbers.push_back(1);
    pipe.handOver();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(pipe.idle()) << "a batch still in its work step counted as passed";
    release.store(true);
    pipe.drain();
    EXPECT_TRUE(pipe.idle());
}

TEST(OrderedPipe, StopsWithBatchesOnTheirWay) {
    std::atomic<bool> stuck{true};
    std::atomic<int> passed{0};
    auto pipe = std::make_unique<OrderedPipe<NumberedBatch>>(
        "testPipe", 1,
        [&](NumberedBatch&, wire::Sealer&) {
            while (stuck.load()) std::this_thread::sleep_for(1ms);
        },
        [&](NumberedBatch&) { passed.fetch_add(1); });
    for (int i = 0; i < 3; ++i) pipe->handOver();  // one in work, two waiting
    std::thread stopper([&] { pipe.reset(); });
    std::this_thread::sleep_for(20ms);
    stuck.store(false);  // the task finishes its batch and sees the stop
    stopper.join();
    EXPECT_LE(passed.load(), 1) << "batches waiting for a task passed after the stop";
}

}  // namespace
}  // namespace mirel::sim
