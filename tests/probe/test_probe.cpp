/*
 * Tests the probe layer that turns pinger round trips into loss and round-trip figures, without
 * reaching any host. condenseRtts reduces a run's round trips to a loss percentage text and a mean
 * in milliseconds; icmpQuality carries that pair to and from JSON. ping hands its one result to a
 * channel without blocking, and probeAllReturnMap gives every distinct address one entry.
 * Unresolvable addresses keep every call offline, and calls that could hang run on a detached
 * thread.
 */
#include "mirel/probe/probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>

#include "tests/support/eventually.h"

namespace mirel {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;
using qualityMap = std::map<std::string, icmpQuality>;

// Runs `probe` on a thread of its own and says whether it returned while the
// test waited; one still waiting is left behind (the test has failed).
template <typename Probe>
bool returnsWithoutWaiting(Probe probe, qualityMap& result) {
    // Shared pointers keep the flag and result alive for a detached thread that is still running
    // after this function has given up and returned.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto out = std::make_shared<qualityMap>();
    std::thread([probe = std::move(probe), done, out] {
        *out = probe();
        *done = true;
    }).detach();
    if (!testing::eventually([&] { return done->load(); }))
        return false;
    result = *out;
    return true;
}

// count is the number of requests sent, wait the reply limit in seconds, loss the expected text
// and rtt the expected mean in milliseconds.
struct CondenseCase {
    const char* name;
    std::vector<std::chrono::nanoseconds> rtts;
    std::int64_t count;
    double wait;
    const char* loss;
    double rtt;
};

TEST(CondenseRtts, LossAndRoundTripRules) {
    // Loss is 100 minus the truncated received percentage: 2 of 3 is 100 - 66 = 34%, and with wait
    // 1.0 a 1500 ms reply exceeds the 1000 ms limit and is dropped, so 2 of 5 gives 60% and a mean
    // of 30. More replies than count, or count 0, give 100% while the round trip is still
    // averaged.
    const CondenseCase cases[] = {
        {"all answered", {ms(10), ms(20), ms(30)}, 3, 1.0, "0%", 20},
        {"two of three", {ms(10), ms(20)}, 3, 1.0, "34%", 15},
        {"slow reply discarded", {ms(20), ms(40), ms(1500)}, 5, 1.0, "60%", 30},
        {"limit itself counts", {ms(1000)}, 1, 1.0, "0%", 1000},
        {"milliseconds truncated", {1999us, 2999us}, 2, 1.0, "0%", 1.5},
        {"nothing answered", {}, 5, 1.0, "100%", 0},
        {"everything too slow", {ms(300), ms(400)}, 2, 0.2, "100%", 0},
        {"more than count", {ms(1), ms(1), ms(1)}, 2, 1.0, "100%", 1},
        {"count zero", {ms(4)}, 0, 1.0, "100%", 4},
        {"one of three", {ms(7)}, 3, 1.0, "67%", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = condenseRtts("10.0.0.1", c.rtts, c.count, c.wait);
        EXPECT_EQ(result.Ip, "10.0.0.1");
        EXPECT_EQ(result.Loss, c.loss);
        EXPECT_DOUBLE_EQ(result.Rtt, c.rtt);
    }
}

TEST(IcmpQuality, Json) {
    EXPECT_EQ((icmpQuality{"40%", 30}).toJson(), R"({"loss":"40%","rtt":30})");
    EXPECT_EQ((icmpQuality{"0%", 12.5}).toJson(), R"({"loss":"0%","rtt":12.5})");
    // Keys match whatever their case; a numeric loss or text that is not JSON yields nothing.
    auto back = icmpQuality::fromJson(R"({"LOSS":"34%","Rtt":1.25})");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (icmpQuality{"34%", 1.25}));
    EXPECT_FALSE(icmpQuality::fromJson(R"({"loss":34,"rtt":1})"));
    EXPECT_FALSE(icmpQuality::fromJson("not json"));
}

TEST(SecondsToNanoseconds, TruncatesAndSaturates) {
    EXPECT_EQ(secondsToNanoseconds(1.5), 1500ms);
    // 1.9 ns truncates to 1 ns; negative and NaN give 0, and values past the range saturate at the
    // maximum.
    EXPECT_EQ(secondsToNanoseconds(0.0000000019), 1ns);
    EXPECT_EQ(secondsToNanoseconds(-3), 0ns);
    EXPECT_EQ(secondsToNanoseconds(std::numeric_limits<double>::quiet_NaN()), 0ns);
    EXPECT_EQ(secondsToNanoseconds(1e300), std::chrono::nanoseconds::max());
    EXPECT_EQ(secondsToNanoseconds(std::numeric_limits<double>::infinity()),
              std::chrono::nanoseconds::max());
}

TEST(Ping, UnresolvableAddressGivesTotalLossExactlyOnce) {
    auto results = std::make_shared<Chan<probeResult>>(4);
    // An empty address cannot be resolved, so the single result reports total loss under that
    // empty address.
    ping("", 3, 0.01, 0.01, results);
    ASSERT_EQ(results->size(), 1u);
    auto result = results->try_pop();
    EXPECT_EQ(result->Ip, "");
    EXPECT_EQ(result->Loss, "100%");
    EXPECT_EQ(result->Rtt, 0);
}

TEST(Ping, NeverWaitsOnAFullOrClosedQueue) {
    auto full = std::make_shared<Chan<probeResult>>(1);
    ASSERT_TRUE(full->try_push(probeResult{"x", "0%", 1}));
    // The channel's one slot is taken, so the result is dropped and the earlier one stays.
    ping("", 1, 0.01, 0.01, full);  // would hang forever if the put waited
    EXPECT_EQ(full->size(), 1u);

    auto closed = std::make_shared<Chan<probeResult>>(1);
    closed->close();
    ping("", 1, 0.01, 0.01, closed);
    // A closed channel takes no result and ping still returns.
    EXPECT_EQ(closed->size(), 0u);
}

TEST(ProbeAllReturnMap, EmptyList) {
    EXPECT_TRUE(probeAllReturnMap({}, 3, 2, 1.0, 1.0).empty());
}

TEST(ProbeAllReturnMap, EveryAddressGetsAnEntryWhateverTheBatchSize) {
    // Addresses that cannot be resolved fail at once, without any network: the
    // reply wait is an hour, so a probe that waited for a reply would not return.
    for (std::int64_t batch : {-1, 0, 1, 2, 7}) {
        SCOPED_TRACE(batch);
        qualityMap map;
        ASSERT_TRUE(returnsWithoutWaiting(
            [batch] {
                return probeAllReturnMap({"", "bad..name.invalid%", ""}, 2, batch, 0.01, 3600.0);
            },
            map));
        // The two empty addresses share one key, so three addresses make two entries; batch sizes
        // below 1 still probe every address.
        ASSERT_EQ(map.size(), 2u);
        for (const auto& [address, quality] : map) {
            EXPECT_EQ(quality.Loss, "100%") << address;
            EXPECT_EQ(quality.Rtt, 0) << address;
        }
    }
}

TEST(ProbeAllReturnMap, NonsenseSettingsNeitherCrashNorHang) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Zero or negative counts and zero, negative or NaN interval and wait must still give a
    // total-loss entry for the address.
    for (auto [count, interval, wait] : {std::tuple<std::int64_t, double, double>{0, 0, 0},
                                         {-5, 1.0, 1.0},
                                         {3, -1.0, -1.0},
                                         {3, nan, nan}}) {
        qualityMap map;
        ASSERT_TRUE(returnsWithoutWaiting(
            [count = count, interval = interval, wait = wait] {
                return probeAllReturnMap({""}, count, 1, interval, wait);
            },
            map))
            << count << " " << interval;
        ASSERT_EQ(map.size(), 1u);
        EXPECT_EQ(map.at("").Loss, "100%");
    }
}

}  // namespace
}  // namespace mirel
