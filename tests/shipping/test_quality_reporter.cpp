// The desktop program's tunnel-quality reporter: notification 0 per record,
// every fifth averaged into one log-service record, eight cycles of total
// in-band loss into notification 4 and an excluded server.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mirel/base/util.h"
#include "mirel/model/api_response.h"
#include "mirel/shipping/quality_reporter.h"
#include "tests/agent/agent_fakes.h"

namespace mirel::test {
namespace {

using namespace std::chrono_literals;

tunnelStatistic stat(std::int64_t inLoss, double inRtt, std::int64_t outLoss = 0, double outRtt = 0,
                     std::int64_t rx = 0, std::int64_t tx = 0) {
    tunnelStatistic r;
    r.InBandLoss = inLoss;
    r.InBandRtt = inRtt;
    r.OutBandLoss = outLoss;
    r.OutBandRtt = outRtt;
    r.RxBytes = rx;
    r.TxBytes = tx;
    return r;
}

// ---------------------------------------------------------------- the sums

TEST(QualitySums, FiveRecordsAverageWithTheDocumentedDivisor) {
    tunnelQualityAccumulator sums;
    const tunnelStatistic records[] = {stat(0, 10, 0, 20), stat(0, 10, 40, 30),
                                       stat(20, 10, 100, 999), stat(100, 777, 0, 10),
                                       stat(0, 10, 0, 15, 1536, 2 * 1024 * 1024)};
    for (int i = 0; i < 4; ++i) {
        const auto out = sums.add(records[i]);
        EXPECT_TRUE(out.averaged.empty()) << "record " << i + 1;
        EXPECT_FALSE(out.serverInvalid);
    }
    const auto fifth = sums.add(records[4]);
    EXPECT_EQ(fifth.averaged.at("inBandLoss"), "24%");
    EXPECT_EQ(fifth.averaged.at("inBandRtt"), "8ms");  // the 100 % record is left out, still /5
    EXPECT_EQ(fifth.averaged.at("outBandLoss"), "28%");
    EXPECT_EQ(fifth.averaged.at("outBandRtt"), "15ms");
    EXPECT_EQ(fifth.averaged.at("rxBytes"), formatBytes(1536));
    EXPECT_EQ(fifth.averaged.at("txBytes"), formatBytes(2 * 1024 * 1024));
    // The sums start again.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(sums.add(stat(0, 1)).averaged.empty());
    EXPECT_EQ(sums.add(stat(0, 1)).averaged.at("inBandRtt"), "1ms");
}

TEST(QualitySums, EightLossesInARowMakeTheServerInvalidAndANinthStartsAgain) {
    tunnelQualityAccumulator sums;
    std::vector<int> invalidAt;
    int index = 0;
    const auto feed = [&](int n, std::int64_t loss) {
        for (int i = 0; i < n; ++i) {
            ++index;
            if (sums.add(stat(loss, 0)).serverInvalid)
                invalidAt.push_back(index);
        }
    };
    feed(7, 100);
    feed(1, 80);  // breaks the run
    feed(8, 100);
    feed(8, 100);
    EXPECT_EQ(invalidAt, (std::vector<int>{16, 24}));
}

TEST(QualitySums, RttFiguresArePlainDecimalsWithTheFewestDigits) {
    EXPECT_EQ(formatRttMs(8), "8ms");
    EXPECT_EQ(formatRttMs(0), "0ms");
    EXPECT_EQ(formatRttMs(30.5), "30.5ms");
    EXPECT_EQ(formatRttMs(0.1 + 0.2), "0.30000000000000004ms");
    EXPECT_EQ(formatRttMs(1e-7), "0.0000001ms");
    EXPECT_EQ(formatRttMs(123456789.25), "123456789.25ms");
}

// ---------------------------------------------------------------- the task

// A log-service holder that records what it is asked to send, optionally held
// up at a gate (a slow log service with retries).
class RecordingLumo final : public lumoHolder {
  public:
    std::string init(const lumoInfo&) override { return {}; }
    bool hasClient() const override { return true; }
    void lumoLog(const std::map<std::string, std::string>& fields,
                 const std::string& topic) override {
        {
            std::lock_guard lock(mutex_);
            ++entered_;
        }
        if (gate)
            gate->wait();
        std::lock_guard lock(mutex_);
        posted_.emplace_back(topic, fields);
    }
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> posted() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    int entered() const {
        std::lock_guard lock(mutex_);
        return entered_;
    }
    testing::Gate* gate = nullptr;

  private:
    mutable std::mutex mutex_;
    int entered_ = 0;
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> posted_;
};

struct DesktopReporter {
    explicit DesktopReporter(testing::Gate* gate = nullptr) {
        lumo->gate = gate;
        agentComponents parts;
        parts.lumo = lumo;
        agent = std::make_unique<mirelAgent>(std::move(parts));
        agent->records().updateTunInfo([](tunnelInfo& t) { t.ServerIp = "203.0.113.9"; });
        agent->records().updateUserInfo([](userInfoGroup& u) {
            u.userName = "alice";
            u.cloudBoxId = "inst-1";
        });
        agent->records().updateDeviceInfo([](deviceInfoGroup& d) {
            d.sn = "device-1";
            d.boxVersion = "2.4.0";
            d.os = "linux";
        });
        reporter =
            makeTunnelQualityReporter(agent->records(), agent->channels(), agent->lumoClient());
        reporter->start();
    }
    ~DesktopReporter() { reporter.reset(); }

    // Queues `record` as the loopback reader does: in the session running now,
    // or in `session` when given.
    void feed(const tunnelStatistic& record, std::optional<std::uint64_t> session = {}) {
        const std::uint64_t tag =
            session.value_or(agent->channels().notificationChannel().session());
        ASSERT_TRUE(agent->channels().tunnelStatisticChannel().push_for({tag, record}, 5s));
    }
    // The next notification, parsed; null after a generous wait.
    nlohmann::json next(std::chrono::milliseconds wait = 5s) {
        const auto text = agent->channels().notificationChannel().pop_for(wait);
        if (!text)
            return nullptr;
        return nlohmann::json::parse(*text);
    }

    std::shared_ptr<RecordingLumo> lumo = std::make_shared<RecordingLumo>();
    std::unique_ptr<mirelAgent> agent;
    std::unique_ptr<tunnelQualityReporter> reporter;
};

TEST(QualityReporter, EachRecordIsANotificationAndEveryFifthALogServiceRecord) {
    DesktopReporter desktop;
    for (int i = 1; i <= 5; ++i) {
        desktop.feed(stat(i == 3 ? 20 : 0, 10 * i, 0, 5, 100 * i, 200 * i));
        const auto note = desktop.next();
        ASSERT_FALSE(note.is_null()) << "record " << i;
        EXPECT_EQ(note["code"], 0);
        EXPECT_EQ(note["extra"]["tunnelQuality"]["inBandRtt"], 10 * i);
        EXPECT_EQ(note["extra"]["tunnelQuality"]["txBytes"], 200 * i);
        if (i < 5) {
            EXPECT_TRUE(desktop.lumo->posted().empty());
        }
    }
    ASSERT_TRUE(testing::eventually([&] { return desktop.lumo->posted().size() == 1; }));
    const auto [topic, fields] = desktop.lumo->posted()[0];
    EXPECT_EQ(topic, "tunnelQuality");
    const std::map<std::string, std::string> expected = {{"sn", "device-1"},
                                                         {"cloudBoxId", "inst-1"},
                                                         {"username", "alice"},
                                                         {"version", "2.4.0"},
                                                         {"os", "linux"},
                                                         {"inBandLoss", "4%"},
                                                         {"outBandLoss", "0%"},
                                                         {"inBandRtt", "30ms"},
                                                         {"outBandRtt", "5ms"},
                                                         {"rxBytes", formatBytes(500)},
                                                         {"txBytes", formatBytes(1000)}};
    EXPECT_EQ(fields, expected);
    EXPECT_TRUE(desktop.agent->records().networkInfo().excludedServers.empty());
}

TEST(QualityReporter, EightLostCyclesGiveNotification4AndOneExclusionWhileTheLogServiceIsStuck) {
    testing::Gate gate;
    DesktopReporter desktop(&gate);
    // A log-service record that hangs...
    for (int i = 0; i < 5; ++i) {
        desktop.feed(stat(0, 10));
        ASSERT_FALSE(desktop.next().is_null());
    }
    ASSERT_TRUE(testing::eventually([&] { return desktop.lumo->entered() == 1; }));

    // ...holds up neither the notifications nor the count of lost cycles: all
    // of them arrive while the record is still stuck (shown below), so by order.
    std::vector<std::int64_t> codes;
    for (int i = 0; i < 16; ++i) {
        desktop.feed(stat(100, 0, 100, 0));
        for (auto note = desktop.next(2s); !note.is_null(); note = desktop.next(200ms))
            codes.push_back(note["code"].get<std::int64_t>());
    }
    std::vector<std::int64_t> expected;
    for (int i = 1; i <= 16; ++i) {
        expected.push_back(0);
        if (i % 8 == 0)
            expected.push_back(4);  // after the eighth record's notification 0
    }
    EXPECT_EQ(codes, expected);
    EXPECT_EQ(desktop.agent->records().networkInfo().excludedServers,
              std::vector<std::string>{"203.0.113.9"});
    EXPECT_TRUE(desktop.lumo->posted().empty()) << "still stuck";

    gate.open();
    EXPECT_TRUE(testing::eventually([&] { return desktop.lumo->posted().size() >= 2; }));
}

// A record taken before a Logout describes the ended session's tunnel: its
// notification, still waiting for room when the session ends, is not the next
// session's.
TEST(QualityReporter, ARecordOfTheEndedSessionNotifiesNothingAfterTheLogout) {
    DesktopReporter desktop;
    auto& notifications = desktop.agent->channels().notificationChannel();
    int fillers = 0;
    while (notifications.try_push("filler")) ++fillers;
    desktop.feed(stat(0, 10));
    ASSERT_TRUE(testing::eventually(
        [&] { return desktop.agent->channels().tunnelStatisticChannel().size() == 0; }));
    notifications.endSession();
    // The room comes a while after the logout: the reporter has tried again meanwhile.
    std::this_thread::sleep_for(500ms);
    for (; fillers > 0; --fillers) ASSERT_EQ(notifications.pop_for(0ms), "filler");
    // What comes now could only be the ended session's, which the pump drops.
    const auto late = notifications.popEntry_for(500ms);
    EXPECT_TRUE(!late || late->session != notifications.session()) << late->text;
    // The next session's records notify again.
    desktop.feed(stat(0, 20));
    const auto note = desktop.next();
    ASSERT_FALSE(note.is_null());
    EXPECT_EQ(note["extra"]["tunnelQuality"]["inBandRtt"], 20);
}

// Records still queued when a Logout ends their session (the ended tunnel's
// last cycles): their figures count in the sums like any other, and none of
// them notifies the next session.
TEST(QualityReporter, RecordsOfAnEndedSessionCountInTheSumsButNotifyNothing) {
    DesktopReporter desktop;
    auto& notifications = desktop.agent->channels().notificationChannel();
    const std::uint64_t ended = notifications.session();
    notifications.endSession();
    for (int i = 1; i <= 3; ++i) desktop.feed(stat(0, 10 * i, 0, 0, 100 * i, 0), ended);
    for (int i = 4; i <= 5; ++i) desktop.feed(stat(0, 10 * i, 0, 0, 100 * i, 0));

    std::vector<double> notified;
    for (auto note = desktop.next(2s); !note.is_null(); note = desktop.next(300ms))
        notified.push_back(note["extra"]["tunnelQuality"]["inBandRtt"].get<double>());
    EXPECT_EQ(notified, (std::vector<double>{40, 50}));
    ASSERT_TRUE(testing::eventually([&] { return desktop.lumo->posted().size() == 1; }));
    const auto fields = desktop.lumo->posted()[0].second;
    EXPECT_EQ(fields.at("inBandRtt"), "30ms");  // (10 + 20 + 30 + 40 + 50) / 5
    EXPECT_EQ(fields.at("rxBytes"), formatBytes(500));
}

TEST(QualityReporter, StartsOnceAndEndsWithItsOwner) {
    DesktopReporter desktop;
    desktop.reporter->start();  // a second start does nothing
    desktop.feed(stat(0, 1));
    EXPECT_FALSE(desktop.next().is_null());
    EXPECT_TRUE(desktop.next(300ms).is_null()) << "one notification per record";
    // No record comes any more: a reset that waited for one would still be
    // waiting when the channel is closed below.
    std::atomic<bool> ended{false};
    std::thread owner([&] {
        desktop.reporter.reset();
        ended = true;
    });
    EXPECT_TRUE(testing::eventually([&] { return ended.load(); }));
    desktop.agent->channels().tunnelStatisticChannel().close();
    owner.join();
}

}  // namespace
}  // namespace mirel::test
