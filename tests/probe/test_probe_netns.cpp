// Real ICMP probes inside network namespaces made by the test:
//   prober (10.199.1.1) --veth-- peer (10.199.1.2); 10.199.1.99 is unassigned;
//   a scripted echo responder behind a tun answers for 10.199.2.0/24.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "mirel/probe/pinger.h"
#include "mirel/probe/probe.h"
#include "tests/support/netns.h"
#include "tests/support/tun_echo_responder.h"

namespace mirel {
namespace {

using namespace std::chrono_literals;
using test::EchoAnswer;
using test::NetNamespace;
using test::TunEchoResponder;

// kPeer is the peer end of the veth pair and answers echoes; kSilent is in the same /24 but
// assigned to nobody, so its requests go unanswered.
constexpr const char* kPeer = "10.199.1.2";
constexpr const char* kSilent = "10.199.1.99";

class ProbeNetns : public ::testing::Test {
  protected:
    // Each test gets two fresh namespaces joined by a veth pair, with ping sockets allowed only in
    // the prober, which opens them.
    void SetUp() override {
        MIREL_REQUIRE_ROOT();
        prober_ = std::make_unique<NetNamespace>();
        peer_ = std::make_unique<NetNamespace>();
        test::connectVeth(*prober_, "10.199.1.1/24", *peer_, "10.199.1.2/24");
        prober_->enablePingSockets();
    }

    // Runs ping synchronously inside the prober namespace and takes the one result it left on a
    // channel of capacity 1.
    probeResult pingInside(const std::string& address, std::int64_t count, double interval,
                           double wait) {
        auto results = std::make_shared<Chan<probeResult>>(1);
        prober_->runInside([&] { ping(address, count, interval, wait, results); });
        EXPECT_EQ(results->size(), 1u) << "ping must hand over exactly one result";
        auto result = results->try_pop();
        // A default result when nothing arrived lets the calling test go on after the failed
        // expectation above.
        return result ? *result : probeResult{};
    }

    double secondsSince(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    std::unique_ptr<NetNamespace> prober_;
    std::unique_ptr<NetNamespace> peer_;
};

TEST_F(ProbeNetns, AnsweringAndSilentAddresses) {
    for (const char* address : {"127.0.0.1", kPeer}) {
        // Three requests 0.05 s apart with a 0.5 s wait; loopback and the peer both answer every
        // one, each well inside the wait.
        const auto result = pingInside(address, 3, 0.05, 0.5);
        EXPECT_EQ(result.Ip, address);
        EXPECT_EQ(result.Loss, "0%") << address;
        EXPECT_GE(result.Rtt, 0);
        EXPECT_LT(result.Rtt, 500);
    }
    const auto start = std::chrono::steady_clock::now();
    const auto silent = pingInside(kSilent, 3, 0.05, 0.3);
    EXPECT_EQ(silent.Loss, "100%");
    EXPECT_EQ(silent.Rtt, 0);
    // The series gives up after interval * count + wait = 0.45 s.
    EXPECT_GE(secondsSince(start), 0.4);
    EXPECT_LT(secondsSince(start), 5.0);
}

TEST_F(ProbeNetns, Ipv6Loopback) {
    // An empty address list on lo means IPv6 is off in the namespace, and the test is skipped.
    const auto addresses = prober_->ipJson({"-6", "addr", "show", "dev", "lo"});
    if (addresses.empty() || addresses[0]["addr_info"].empty())
        GTEST_SKIP() << "IPv6 is off here";
    EXPECT_EQ(pingInside("::1", 2, 0.05, 0.5).Loss, "0%");
}

TEST_F(ProbeNetns, NoPingSocketPermissionMeansTotalLoss) {
    NetNamespace locked;  // ping_group_range keeps its default "1 0": nobody may open ping sockets
    auto results = std::make_shared<Chan<probeResult>>(1);
    // Ping still hands over exactly one result when it cannot open its socket, and that result
    // reports total loss.
    locked.runInside([&] { ping("127.0.0.1", 2, 0.05, 0.1, results); });
    auto result = results->try_pop();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Loss, "100%");
    EXPECT_EQ(result->Rtt, 0);
}

TEST_F(ProbeNetns, BatchesOfEverySize) {
    const std::vector<std::string> addresses{kPeer, kSilent, "127.0.0.1", "10.199.1.98"};
    for (std::int64_t batch : {0, 1, 2, 3, 10}) {
        SCOPED_TRACE("batch " + std::to_string(batch));
        std::map<std::string, icmpQuality> map;
        const auto start = std::chrono::steady_clock::now();
        // Each series is 3 requests 0.1 s apart with a 0.2 s wait.
        prober_->runInside([&] { map = probeAllReturnMap(addresses, 3, batch, 0.1, 0.2); });
        const double elapsed = secondsSince(start);
        ASSERT_EQ(map.size(), 4u);
        EXPECT_EQ(map[kPeer].Loss, "0%");
        EXPECT_EQ(map["127.0.0.1"].Loss, "0%");
        EXPECT_EQ(map[kSilent], (icmpQuality{"100%", 0}));
        EXPECT_EQ(map["10.199.1.98"], (icmpQuality{"100%", 0}));
        // One series' worth of sleep (0.3 s) after every full batch.
        const std::int64_t effective = std::max<std::int64_t>(batch, 1);
        // Integer division gives the number of full batches: batch 3 makes one full batch of the
        // four addresses, batch 10 none, batch 0 counts as 1 and makes four.
        const auto sleeps = static_cast<double>(4 / effective);
        EXPECT_GE(elapsed, sleeps * 0.3 - 0.05);
        // The upper bound allows each batch (4 / batch + 2) series of 0.3 s on top of the sleeps,
        // plus 3 s of slack.
        EXPECT_LT(elapsed, sleeps * 0.3 + (4.0 / effective + 2) * 0.3 + 3.0);
    }
}

TEST_F(ProbeNetns, DeadlineCutsSlowSeriesAndTheyEndOnTheirOwn) {
    std::map<std::string, icmpQuality> map;
    const auto start = std::chrono::steady_clock::now();
    // A silent series would run 0.15 + 20 s; the batch call allows (2/1 + 2) x 0.15 s.
    prober_->runInside([&] { map = probeAllReturnMap({kPeer, kSilent}, 3, 1, 0.05, 20.0); });
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_EQ(map[kPeer].Loss, "0%");
    EXPECT_EQ(map[kSilent], (icmpQuality{"100%", 0}));
}

TEST_F(ProbeNetns, ScriptedLossAndSlowReplies) {
    {
        TunEchoResponder responder(*prober_, "10.199.2.1/24", [](int seq) {
            // The answer says whether to reply, how many copies to send and after what delay; here
            // sequences 0 and 1 are answered and 2 is not.
            return EchoAnswer{seq < 2, 1, 0ms};
        });
        const auto result = pingInside("10.199.2.7", 3, 0.05, 0.5);
        EXPECT_EQ(result.Loss, "34%");  // 100 - 200 / 3
        EXPECT_EQ(responder.requests(), 3);
    }
    {
        // Replies after 20, 40 and 1500 ms; the last is beyond 1000 x wait and is discarded.
        TunEchoResponder responder(*prober_, "10.199.2.1/24", [](int seq) {
            const std::chrono::milliseconds delays[] = {20ms, 40ms, 1500ms};
            return EchoAnswer{seq < 3, 1, seq < 3 ? delays[seq] : std::chrono::milliseconds(0)};
        });
        // Five requests, of which sequences 3 and 4 get no reply and the 1500 ms one is over the
        // 1000 ms limit: 2 of 5 kept is 60% lost, with a mean near 30 ms.
        const auto result = pingInside("10.199.2.7", 5, 0.2, 1.0);
        EXPECT_EQ(result.Loss, "60%");
        EXPECT_GE(result.Rtt, 30);
        EXPECT_LT(result.Rtt, 60);
    }
}

TEST_F(ProbeNetns, DuplicatedRepliesCountOnce) {
    {
        // Only the first request is answered, three times over.
        TunEchoResponder responder(*prober_, "10.199.2.1/24", [](int seq) {
            return EchoAnswer{seq == 0, 3, 0ms};
        });
        // Three copies of the one reply count once: 1 of 3 received gives 67% loss.
        EXPECT_EQ(pingInside("10.199.2.7", 3, 0.05, 0.3).Loss, "67%");
    }
    {
        TunEchoResponder responder(*prober_, "10.199.2.1/24", [](int) {
            // Every request is answered twice, yet receipts and round trips stay at one per
            // request.
            return EchoAnswer{true, 2, 0ms};
        });
        PingerStatistics stats;
        prober_->runInside([&] {
            std::string error;
            auto pinger = newPinger("10.199.2.7", error);
            ASSERT_TRUE(pinger) << error;
            pinger->Count = 4;
            pinger->Interval = 50ms;
            pinger->Timeout = 3s;
            pinger->run();
            stats = pinger->statistics();
        });
        EXPECT_EQ(stats.PacketsSent, 4);
        EXPECT_EQ(stats.PacketsRecv, 4);
        EXPECT_EQ(stats.Rtts.size(), 4u);
        EXPECT_EQ(stats.PacketLoss, 0);
    }
}

TEST_F(ProbeNetns, StopEndsARunningSeries) {
    prober_->runInside([&] {
        std::string error;
        auto pinger = newPinger(kSilent, error);
        // ASSERT_TRUE works here because the lambda returns void.
        ASSERT_TRUE(pinger) << error;
        bool finished = false;
        pinger->OnFinish = [&](const PingerStatistics& stats) {
            finished = true;
            EXPECT_GE(stats.PacketsSent, 1);
        };
        // The stopper captures the pinger by reference and is joined before the lambda ends, so
        // the pinger outlives it.
        std::thread stopper([&] {
            std::this_thread::sleep_for(200ms);
            pinger->stop();
        });
        const auto start = std::chrono::steady_clock::now();
        // Only stop() from the other thread can end this run soon, since the silent address never
        // replies; OnFinish is still called with what was sent so far.
        pinger->run();  // Timeout defaults to 100000 s
        stopper.join();
        EXPECT_LT(secondsSince(start), 5.0);
        EXPECT_TRUE(finished);
    });
}

}  // namespace
}  // namespace mirel
