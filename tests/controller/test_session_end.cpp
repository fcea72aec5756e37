// A Logout ends the sign-in session for good: the desktop agent built as the
// process builds it, signed in against the controller simulator, with its real
// log-service client probing the log-service simulator. A probe of the ended
// session that fails after Logout returned raises nothing the callback sees,
// and the ended tunnel's last statistics still reach the log store.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mirel/agent/agent.h"
#include "mirel/base/logger.h"
#include "mirel/base/util.h"
#include "mirel/model/api_response.h"
#include "mirel/model/ipc_frame.h"
#include "mirel/wiring/process_wiring.h"
#include "tests/agent/agent_fakes.h"
#include "tests/controller/sign_in_fixture.h"
#include "tests/ipc/ipc_test_support.h"
#include "tests/support/eventually.h"
#include "tools/log_service_sim/log_service_sim.h"

namespace mirel::test {
namespace {

std::int64_t codeOf(const std::string& response) {
    const auto parsed = nlohmann::json::parse(response, nullptr, false);
    return parsed.is_object() ? parsed.value("code", std::int64_t{-1}) : -1;
}

// Every notification the callback got, with the moment it got it. With a
// gate set, the quality figures (code 0) wait there, as a window busy with
// something else keeps the notification pump waiting.
class timedNotifications final : public NotificationCallback {
  public:
    void HandleNotification(const std::string& response) override {
        std::shared_ptr<testing::Gate> gate;
        {
            std::lock_guard lock(mutex_);
            received_.push_back({codeOf(response), Clock::now()});
            gate = holdFigures_;
        }
        if (gate && codeOf(response) == code::TunnelStatistic)
            gate->wait();
    }
    void holdFiguresAt(std::shared_ptr<testing::Gate> gate) {
        std::lock_guard lock(mutex_);
        holdFigures_ = std::move(gate);
    }
    std::vector<Clock::time_point> timesOf(std::int64_t code) const {
        std::lock_guard lock(mutex_);
        std::vector<Clock::time_point> times;
        for (const auto& [got, at] : received_)
            if (got == code)
                times.push_back(at);
        return times;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::int64_t, Clock::time_point>> received_;
    std::shared_ptr<testing::Gate> holdFigures_;
};

// Opens the gate when the test ends, whichever way: an agent whose pump still
// waits there could not be taken down.
struct openAtEnd {
    testing::Gate& gate;
    ~openAtEnd() { gate.open(); }
};

// The controller simulator of the sign-in tests; the agent's own parts are the
// process's, not the fixture's scripted cloud holders.
class SessionEnd : public SignInFixture {
  protected:
    void SetUp() override {
        SignInFixture::SetUp();
        // The log service knows the credentials the controller hands out.
        sim::LogServiceConfig cloud;
        cloud.accessKeyId = "STS.id";
        cloud.accessKeySecret = "sts-secret";
        cloud.securityToken = "sts-token";
        logService_ = std::make_unique<sim::LogServiceSim>(cloud);
        ASSERT_TRUE(logService_->start());

        processWiringSettings settings;
        settings.controller = shortConnectionTimings();
        settings.loopback.ports = {0};
        settings.agent.logoutReplyWait = 1000ms;
        // A probe that gets no answer retries for three seconds.
        settings.lumo.httpTimeout = 300ms;
        settings.lumo.connectTimeout = 300ms;
        settings.lumo.retryBudget = 3s;
        settings.lumo.backoff.initialInterval = 50ms;
        settings.lumo.backoff.maxInterval = 200ms;
        agent_ = std::make_unique<mirelAgent>(processComponents(settings), settings.agent);
        ASSERT_EQ(code(agent_->SetStoreDir(dir_.path(), true, 0)), 200);
        nlohmann::json config = simulatorConfig(sim_->port());
        config["LumoEndpoint"] = logService_->endpoint();
        config["LumoProjectName"] = "sim-project";
        config["LumoLogStoreName"] = "sim-store";
        ASSERT_EQ(code(agent_->SetConfigFilePath(dir_.write("config.json", config.dump()),
                                                 "device-0001")),
                  200);
        agent_->RegisterNotificationCallback(notifications_);
    }
    void TearDown() override {
        SignInFixture::TearDown();
        logService_.reset();
        resetFileLoggers();
    }

    std::unique_ptr<sim::LogServiceSim> logService_;
    std::shared_ptr<timedNotifications> notifications_ = std::make_shared<timedNotifications>();
};

TEST_F(SessionEnd, AProbeOfTheEndedSessionThatFailsAfterLogoutNotifiesNothing) {
    logService_->setDelay(1000ms);  // every probe exchange times out: the probe retries
    ASSERT_EQ(code(agent_->Login("alice", "secret-pw", "gw-1")), 200);
    ASSERT_TRUE(testing::eventually([&] { return !logService_->attempts().empty(); }));
    ASSERT_EQ(code(agent_->Logout()), 200);
    const auto loggedOut = Clock::now();

    // The probe gives up once its budget is spent; wait until it no longer asks.
    ASSERT_TRUE(testing::eventually(
        [&] { return Clock::now() - logService_->attempts().back().at > 1500ms; }, 15s));
    ASSERT_GT(logService_->attempts().back().at, loggedOut)
        << "the probe must still be retrying when the session ends";
    for (const auto at : notifications_->timesOf(code::LumoInitFailed))
        EXPECT_LT(at, loggedOut)
            << "notification 2 of the ended session, "
            << std::chrono::duration_cast<std::chrono::milliseconds>(at - loggedOut).count()
            << " ms after Logout returned";

    // The next session's own probe failure still reaches the callback.
    logService_->setDelay(0ms);
    logService_->script({{403, sim::serviceErrorBody("Unauthorized", "denied")}});
    ASSERT_EQ(code(agent_->Login("alice", "secret-pw", "gw-1")), 200);
    EXPECT_TRUE(testing::eventually([&] {
        const auto times = notifications_->timesOf(code::LumoInitFailed);
        return !times.empty() && times.back() > loggedOut;
    }));
    EXPECT_EQ(code(agent_->Logout()), 200);
}

// The log service's error record is indented JSON: the agent's log line that
// quotes it reads on one line, without the line breaks shown as '?'.
TEST_F(SessionEnd, AProbeFailureIsLoggedOnOneReadableLine) {
    logService_->script({{403, sim::serviceErrorBody("Unauthorized", "denied")}});
    ASSERT_EQ(code(agent_->Login("alice", "secret-pw", "gw-1")), 200);
    ASSERT_TRUE(testing::eventually(
        [&] { return !notifications_->timesOf(code::LumoInitFailed).empty(); }));
    EXPECT_EQ(code(agent_->Logout()), 200);
    std::ifstream in(dir_.path() + "/agent.log");
    std::string line, found;
    while (std::getline(in, line))
        if (line.find("Warning: cannot init lumo service -- ") != std::string::npos)
            found = line;
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.find('?'), std::string::npos) << found;
    EXPECT_NE(found.find(R"({"httpCode": 403, "errorCode": "Unauthorized", )"), std::string::npos)
        << found;
}

// The window is slow to take the quality figures, so the tunnel's last
// statistics are still queued when the user logs out. They are the ended
// session's: none of their figures reaches the window after the Logout, and
// all of them reach the log store, averaged five by five with the others.
TEST_F(SessionEnd, TheEndedTunnelsQueuedStatisticsStillReachTheLogStore) {
    std::future<std::int64_t> logout;
    const auto window = std::make_shared<testing::Gate>();
    const openAtEnd release{*window};
    notifications_->holdFiguresAt(window);

    ASSERT_EQ(code(agent_->Login("alice", "secret-pw", "gw-1")), 200);
    const auto load = nlohmann::json::parse(agent_->LoadVPN());
    ASSERT_EQ(load["code"], 200) << load.dump();
    testing::rawClient helper(load["extra"]["localPort"].get<int>());
    ASSERT_TRUE(helper.connected());
    ASSERT_TRUE(helper.sendFrame(ipcTypeLinkToken, load["extra"]["linkToken"].get<std::string>()));

    // Twenty cycles: the window holds the first one's figures, the next ten
    // fill the notification queue, the reporter waits with the twelfth, and the
    // last eight stay queued for the reporter.
    for (int k = 1; k <= 20; ++k) {
        tunnelStatistic cycle;
        cycle.InBandRtt = k;
        cycle.OutBandRtt = 2 * k;
        cycle.RxBytes = 1000 * k;
        cycle.TxBytes = 3000 * k;
        ASSERT_TRUE(helper.sendFrame(ipcTypeTunnelStatistic, cycle.toJson()));
    }
    auto& statistics = agent_->channels().tunnelStatisticChannel();
    ASSERT_TRUE(testing::eventually([&] { return statistics.size() == 8; }))
        << statistics.size() << " statistics queued";

    // The window takes the figures again while the Logout waits for it.
    logout = std::async(std::launch::async, [this] { return code(agent_->Logout()); });
    ASSERT_TRUE(testing::eventually([&] { return agent_->outerState() == "OuterState(Init)"; }));
    std::this_thread::sleep_for(100ms);
    window->open();
    ASSERT_EQ(logout.get(), 200);
    const auto loggedOut = Clock::now();

    // Every cycle counts: four records, the last two made of figures that were
    // still queued when the Logout came.
    ASSERT_TRUE(testing::eventually([&] { return logService_->groups().size() >= 4; }, 10s))
        << logService_->groups().size() << " records reached the log store";
    std::vector<std::map<std::string, std::string>> figures;
    for (const auto& group : logService_->groups()) {
        ASSERT_EQ(group.logs_size(), 1);
        EXPECT_EQ(group.topic(), "tunnelQuality");
        std::map<std::string, std::string> fields;
        for (const auto& content : group.logs(0).contents())
            if (content.key() == "inBandRtt" || content.key() == "outBandRtt" ||
                content.key() == "rxBytes" || content.key() == "username")
                fields[content.key()] = content.value();
        figures.push_back(fields);
    }
    std::vector<std::map<std::string, std::string>> expected;
    for (int last = 5; last <= 20; last += 5) {
        const int middle = last - 2;  // the mean of five consecutive cycles
        expected.push_back({{"inBandRtt", std::to_string(middle) + "ms"},
                            {"outBandRtt", std::to_string(2 * middle) + "ms"},
                            {"rxBytes", formatBytes(1000 * last)},
                            {"username", "alice"}});
    }
    EXPECT_EQ(figures, expected);

    std::this_thread::sleep_for(300ms);
    for (const auto at : notifications_->timesOf(code::TunnelStatistic))
        EXPECT_LT(at, loggedOut)
            << "figures of the ended session "
            << std::chrono::duration_cast<std::chrono::milliseconds>(at - loggedOut).count()
            << " ms after Logout returned";
}

}  // namespace
}  // namespace mirel::test
