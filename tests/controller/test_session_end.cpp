// A Logout ends the sign-in session for good: the desktop agent built as the
// process builds it, signed in against the controller simulator, with its real
// log-service client probing the log-service simulator. A probe of the ended
// session that fails after Logout returned raises nothing the callback sees.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mirel/agent/agent.h"
#include "mirel/base/logger.h"
#include "mirel/model/api_response.h"
#include "mirel/wiring/process_wiring.h"
#include "tests/controller/sign_in_fixture.h"
#include "tests/support/eventually.h"
#include "tools/log_service_sim/log_service_sim.h"

namespace mirel::test {
namespace {

std::int64_t codeOf(const std::string& response) {
    const auto parsed = nlohmann::json::parse(response, nullptr, false);
    return parsed.is_object() ? parsed.value("code", std::int64_t{-1}) : -1;
}

// Every notification the callback got, with the moment it got it.
class timedNotifications final : public NotificationCallback {
  public:
    void HandleNotification(const std::string& response) override {
        std::lock_guard lock(mutex_);
        received_.push_back({codeOf(response), Clock::now()});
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
        const nlohmann::json config = {{"Ip", "127.0.0.1"},
                                       {"Port", std::to_string(sim_->port())},
                                       {"DevType", "linux"},
                                       {"Os", "linux"},
                                       {"Version", "2.2.3"},
                                       {"ControllerCaPem", testPki().caPem},
                                       {"ControllerServerName", kServerName},
                                       {"LumoEndpoint", logService_->endpoint()},
                                       {"LumoProjectName", "sim-project"},
                                       {"LumoLogStoreName", "sim-store"}};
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

}  // namespace
}  // namespace mirel::test
