// The simulator's crew shares batches of jobs with the caller: start() returns
// before a batch is done (a small one runs in it), a second batch may be
// started while the first is still on its way, and each finish() returns only
// once every job of the oldest batch has run exactly once, so the caller may
// use its results at once (and reuse its storage) while the next one goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "tools/access_server_sim/open_crew.h"

namespace mirel::sim {
namespace {

TEST(OpenCrew, EveryJobOfEveryBatchRunsOnceBeforeItsFinishReturns) {
    // Sizes around the small-batch limit and the chunk size, and large ones.
    const std::size_t sizes[] = {0, 1, 7, 15, 16, 17, 64, 100, 513};
    for (const unsigned helpers : {0u, 1u, 3u}) {
        SCOPED_TRACE("helpers " + std::to_string(helpers));
        OpenCrew crew(helpers);
        std::vector<std::atomic<int>> runs[2] = {std::vector<std::atomic<int>>(513),
                                                 std::vector<std::atomic<int>>(513)};
        std::atomic<std::size_t> elsewhere{0};
        const auto caller = std::this_thread::get_id();
        auto jobFor = [&](int slot) {
            return std::function<void(std::size_t)>([&, slot](std::size_t i) {
                runs[slot][i].fetch_add(1, std::memory_order_relaxed);
                if (std::this_thread::get_id() != caller)
                    elsewhere.fetch_add(1, std::memory_order_relaxed);
            });
        };
        const std::function<void(std::size_t)> jobs[2] = {jobFor(0), jobFor(1)};
        auto expectDone = [&](int slot, std::size_t size) {
            for (std::size_t i = 0; i < runs[slot].size(); ++i)
                ASSERT_EQ(runs[slot][i].load(), i < size ? 1 : 0)
                    << "batch of " << size << ", job " << i;
        };
        for (int round = 0; round < 20; ++round) {
            for (const std::size_t first : sizes) {
                for (const std::size_t second : sizes) {
                    for (auto& slot : runs)
                        for (auto& count : slot) count.store(0, std::memory_order_relaxed);
                    // As a receive task does: the next read starts behind the one
                    // before, which is then finished and handled first.
                    crew.start(first, jobs[0]);
                    crew.start(second, jobs[1]);
                    std::this_thread::yield();  // the caller's own work
                    crew.finish();
                    expectDone(0, first);
                    crew.finish();
                    expectDone(1, second);
                }
            }
            // One batch at a time works as well.
            for (const std::size_t size : sizes) {
                for (auto& count : runs[0]) count.store(0, std::memory_order_relaxed);
                crew.start(size, jobs[0]);
                crew.finish();
                expectDone(0, size);
            }
        }
        if (helpers == 0) {
            EXPECT_EQ(elsewhere.load(), 0u);
        }
    }
}

}  // namespace
}  // namespace mirel::sim
