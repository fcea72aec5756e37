#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "mirel/base/strand.h"

namespace mirel {
namespace {

// Work runs in the order it was posted, one item at a time, and post() returns
// while earlier work is still blocked.
TEST(Strand, RunsWorkInPostedOrderWithoutMakingThePosterWait) {
    Strand strand("test strand");
    std::promise<void> release;
    auto released = release.get_future().share();
    std::mutex mutex;
    std::vector<int> order;
    int inside = 0, worst = 0;
    std::promise<void> finished;
    strand.post([released] { released.wait(); });
    constexpr int kItems = 200;
    for (int k = 0; k < kItems; ++k) {
        strand.post([&, k] {
            {
                std::lock_guard lock(mutex);
                worst = std::max(worst, ++inside);
                order.push_back(k);
            }
            std::lock_guard lock(mutex);
            --inside;
            if (k == kItems - 1)
                finished.set_value();
        });
    }
    // Every post returned although the first item still blocks the strand.
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(order.empty());
    }
    release.set_value();
    finished.get_future().wait();
    std::lock_guard lock(mutex);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kItems));
    for (int k = 0; k < kItems; ++k) EXPECT_EQ(order[k], k);
    EXPECT_EQ(worst, 1);
}

}  // namespace
}  // namespace mirel
