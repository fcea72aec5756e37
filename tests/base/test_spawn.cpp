/*
 * Checks that spawn logs an exception escaping its task, naming the task, and that runGuarded
 * returns false instead of propagating a throw, even of an int.
 */
#include "mirel/base/spawn.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "mirel/base/logger.h"

TEST(Spawn, CatchesAndLogsAnExceptionWithTheTaskName) {
    mirel::initLogger(3);
    testing::internal::CaptureStdout();
    auto thread = mirel::spawn("continuousTest", [] { throw std::runtime_error("boom"); });
    thread.join();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR: "), std::string::npos);
    EXPECT_NE(out.find("Goroutine(continuousTest): uncaught exception: boom"), std::string::npos);
}

TEST(Spawn, RunGuardedReportsWhetherTheTaskCompleted) {
    mirel::initLogger(0);
    EXPECT_TRUE(mirel::runGuarded("ok", [] {}));
    EXPECT_FALSE(mirel::runGuarded("throws", [] { throw 42; }));
    // Sets the level back to 3, the level the other test here uses.
    mirel::initLogger(3);
}
