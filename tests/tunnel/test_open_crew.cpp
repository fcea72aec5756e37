// The simulator's crew shares one batch of jobs with the caller: start()
// returns before the batch is done (a small one runs in it), the caller does
// something else meanwhile, and finish() returns only once every job of the
// batch has run exactly once, so the caller may use the results at once (and
// reuse the batch's storage).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "tools/access_server_sim/open_crew.h"

namespace mirel::sim {
namespace {

TEST(OpenCrew, EveryJobOfEveryBatchRunsOnceBeforeFinishReturns) {
    for (const unsigned helpers : {0u, 1u, 3u}) {
        SCOPED_TRACE("helpers " + std::to_string(helpers));
        OpenCrew crew(helpers);
        // Sizes around the small-batch limit and the chunk size, and large ones.
        const std::size_t sizes[] = {0, 1, 7, 15, 16, 17, 64, 100, 513};
        std::vector<std::atomic<int>> runs(513);
        std::atomic<std::size_t> elsewhere{0};
        const auto caller = std::this_thread::get_id();
        for (int round = 0; round < 50; ++round) {
            for (const std::size_t size : sizes) {
                for (auto& count : runs) count.store(0, std::memory_order_relaxed);
                const std::function<void(std::size_t)> job = [&](std::size_t i) {
                    runs[i].fetch_add(1, std::memory_order_relaxed);
                    if (std::this_thread::get_id() != caller)
                        elsewhere.fetch_add(1, std::memory_order_relaxed);
                };
                crew.start(size, job);
                std::this_thread::yield();  // the caller's own work
                crew.finish();
                for (std::size_t i = 0; i < runs.size(); ++i)
                    ASSERT_EQ(runs[i].load(), i < size ? 1 : 0) << "size " << size << " job " << i;
            }
        }
        if (helpers == 0) {
            EXPECT_EQ(elsewhere.load(), 0u);
        }
    }
}

}  // namespace
}  // namespace mirel::sim
