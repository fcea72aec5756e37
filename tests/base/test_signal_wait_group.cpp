/*
 * Exercises two thread-coordination types. Signal is a one-shot flag that many threads may race to
 * close; waiters can block on it, and a poll loop can watch it through its fd. WaitGroup is a
 * counter raised by add and lowered by done, and its wait returns once the count reaches zero.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mirel/base/signal.h"
#include "mirel/base/wait_group.h"

using namespace std::chrono_literals;

TEST(Signal, ExactlyOneCloserWinsTheRace) {
    mirel::Signal signal;
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // close() returns true only for the call that actually closes, so exactly one of the
            // eight racing threads increments winners.
            if (signal.close())
                ++winners;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners, 1);
    EXPECT_TRUE(signal.closed());
}

TEST(Signal, WaitForTimesOutWhileOpenAndReturnsOnceClosed) {
    mirel::Signal signal;
    EXPECT_FALSE(signal.wait_for(20ms));
    std::thread closer([&] {
        std::this_thread::sleep_for(20ms);
        signal.close();
    });
    EXPECT_TRUE(signal.wait_for(5s));
    // After wait_for has seen the close, wait() returns at once instead of blocking.
    signal.wait();
    closer.join();
}

TEST(Signal, EventFdWakesAPoller) {
    mirel::Signal signal;
    ASSERT_GE(signal.fd(), 0);
    pollfd pfd{signal.fd(), POLLIN, 0};
    // With a zero timeout poll returns 0, so the fd is not readable while the signal is open.
    EXPECT_EQ(::poll(&pfd, 1, 0), 0);
    std::thread closer([&] {
        std::this_thread::sleep_for(20ms);
        signal.close();
    });
    EXPECT_EQ(::poll(&pfd, 1, 5000), 1);
    closer.join();
    // Stays readable for every later poller.
    EXPECT_EQ(::poll(&pfd, 1, 0), 1);
}

TEST(WaitGroup, WaitReturnsWhenEveryTaskIsDone) {
    mirel::WaitGroup group;
    std::atomic<int> finished{0};
    std::vector<std::thread> tasks;
    for (int i = 0; i < 5; ++i) {
        group.add();
        tasks.emplace_back([&] {
            std::this_thread::sleep_for(10ms);
            ++finished;
            group.done();
        });
    }
    group.wait();
    EXPECT_EQ(finished, 5);
    for (auto& t : tasks) t.join();
}

TEST(WaitGroup, WaitForTimesOutWhileTasksRun) {
    mirel::WaitGroup group;
    // An empty group counts as done, so even a zero-length wait succeeds.
    EXPECT_TRUE(group.wait_for(0ms));
    group.add(2);
    EXPECT_FALSE(group.wait_for(20ms));
    group.done();
    group.done();
    EXPECT_TRUE(group.wait_for(1s));
    EXPECT_EQ(group.count(), 0);
}
