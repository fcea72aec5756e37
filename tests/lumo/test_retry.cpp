// Retry loop and conditions, with shrunk timings.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "lumo/retry.h"
#include "mirel/base/signal.h"

namespace {

using namespace std::chrono;
using Clock = steady_clock;

// Production backoff settings with only the first interval shrunk, so the waits take milliseconds.
lumo::BackoffSettings fast(milliseconds initial) {
    lumo::BackoffSettings s;
    s.initialInterval = initial;
    return s;
}

// With production constants each draw lies between half and one and a half times the current
// interval, which starts at 0.5 s, grows by 1.5 and stops at 60 s; the third draw, for example,
// falls between 0.5625 and 1.6875 s.
TEST(Backoff, DrawsStayWithinTheJitterBounds) {
    lumo::BackoffSettings s;  // production constants
    for (int round = 0; round < 50; ++round) {
        lumo::ExponentialBackoff b(s);
        double interval = 0.5;
        for (int i = 0; i < 8; ++i) {
            const auto w = b.next();
            ASSERT_TRUE(w);
            const double seconds = duration<double>(*w).count();
            // The 1e-9 absorbs rounding from converting the wait to seconds.
            EXPECT_GE(seconds, interval * 0.5 - 1e-9);
            EXPECT_LE(seconds, interval * 1.5 + 1e-9);
            interval = std::min(interval * 1.5, 60.0);
        }
    }
    lumo::BackoffSettings capped;
    capped.maxElapsedTime = milliseconds(1);
    lumo::ExponentialBackoff stopping(capped);
    EXPECT_FALSE(stopping.next());  // the first wait would already pass the limit
}

TEST(RetryWithCondition, FirstAttemptAtOnceThenGrowingGaps) {
    const auto initial = milliseconds(60);
    lumo::ExponentialBackoff backoff(fast(initial));
    std::vector<Clock::time_point> starts;
    const auto begin = Clock::now();
    // The lambda's pair is the retry flag and the error; the loop stops with no error once the
    // fourth call returns false with nullopt.
    auto result = lumo::RetryWithCondition(
        Clock::now() + seconds(20), backoff, [&]() -> std::pair<bool, lumo::RetryResult> {
            starts.push_back(Clock::now());
            if (starts.size() < 4)
                return {true, lumo::RequestError::transport("refused")};
            return {false, std::nullopt};
        });
    // A final attempt that ends with no error leaves the result empty.
    EXPECT_FALSE(result);
    ASSERT_EQ(starts.size(), 4u);
    // The first attempt runs at once; each gap then stays within the jittered intervals of 60, 90
    // and 135 ms, with 250 ms of slack for a loaded scheduler.
    EXPECT_LT(starts[0] - begin, milliseconds(50));
    double interval = 60;
    for (size_t i = 1; i < starts.size(); ++i) {
        const double gap = duration<double, std::milli>(starts[i] - starts[i - 1]).count();
        EXPECT_GE(gap, interval * 0.5 - 1) << i;
        EXPECT_LE(gap, interval * 1.5 + 250) << i;
        interval *= 1.5;
    }
}

// A false retry flag ends the loop after one call and returns that call's error unchanged.
TEST(RetryWithCondition, NoRetryEndsAtOnceWithThatError) {
    lumo::ExponentialBackoff backoff(fast(milliseconds(10)));
    int calls = 0;
    auto result = lumo::RetryWithCondition(Clock::now() + seconds(5), backoff, [&] {
        ++calls;
        return std::pair<bool, lumo::RetryResult>{false, lumo::RequestError::other("fatal")};
    });
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text(), "fatal");
}

TEST(RetryWithCondition, DeadlineGivesUpWithTheLastError) {
    lumo::ExponentialBackoff backoff(fast(milliseconds(40)));
    int calls = 0;
    const auto begin = Clock::now();
    auto result = lumo::RetryWithCondition(Clock::now() + milliseconds(300), backoff, [&] {
        ++calls;
        return std::pair<bool, lumo::RetryResult>{true, lumo::RequestError::transport("refused")};
    });
    ASSERT_TRUE(result);
    // Giving up at the deadline wraps the last error and names the deadline; the loop returns no
    // sooner than 300 ms and well before 2 s.
    EXPECT_EQ(result->text(), "stopped retrying err: refused: context deadline exceeded");
    EXPECT_GE(calls, 2);
    EXPECT_GE(Clock::now() - begin, milliseconds(300));
    EXPECT_LT(Clock::now() - begin, milliseconds(2000));
}

TEST(RetryWithCondition, CancelEndsTheWait) {
    lumo::ExponentialBackoff backoff(fast(seconds(5)));
    mirel::Signal cancel;
    // The signal is already closed when the loop starts, so the loop ends with the canceled text.
    cancel.close();
    auto result = lumo::RetryWithCondition(
        Clock::now() + seconds(30), backoff,
        [&] {
            return std::pair<bool, lumo::RetryResult>{true, lumo::RequestError::transport("x")};
        },
        &cancel);
    ASSERT_TRUE(result);
    // The last-error slot reads <nil> here, not the lambda's x.
    EXPECT_EQ(result->text(), "stopped retrying err: <nil>: context canceled");
}

TEST(RetryConditions, ByMethodAndError) {
    struct Case {
        lumo::RetryResult error;
        bool read;
        bool write;
    };
    const auto service = [](int code) {
        return lumo::RequestError::fromService(lumo::Error{code, "c", "m", ""});
    };
    const auto bad = [](int code) {
        lumo::BadResponseError b;
        b.HTTPCode = code;
        return lumo::RequestError::fromBadResponse(b);
    };
    // Reads retry on transport errors and every 5xx case; writes retry only on the 500, 502 and
    // 503 cases listed; no error, 4xx, code -1 and other errors retry neither.
    const Case cases[] = {
        {std::nullopt, false, false},
        {lumo::RequestError::transport("connection refused"), true, false},
        {service(500), true, true},
        {service(501), true, false},
        {service(502), true, true},
        {service(503), true, true},
        {service(504), true, false},
        {service(599), true, false},
        {bad(500), true, true},
        {bad(503), true, true},
        {bad(504), true, false},
        {service(403), false, false},
        {bad(403), false, false},
        {service(-1), false, false},
        {lumo::RequestError::other("x"), false, false},
    };
    for (const auto& c : cases) {
        const std::string label = c.error ? c.error->text() : "none";
        // The first member of each check's result is the retry decision compared here.
        EXPECT_EQ(lumo::retryReadErrorCheck(c.error).first, c.read) << label;
        EXPECT_EQ(lumo::retryWriteErrorCheck(c.error).first, c.write) << label;
    }
}

}  // namespace
