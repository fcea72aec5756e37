// The agent's lumoClient: readiness, init and its background probe, posts and
// their log lines.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "mirel/base/logger.h"
#include "mirel/shipping/lumo_client.h"
#include "sim_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"

namespace {

using namespace std::chrono;
using mirel::testing::eventually;
using mirel::testing::LogCapture;

class LumoClientTest : public lumotest::SimFixture {
  protected:
    // Fills lumoInfo from the fixture's config_ and points it at sim_'s endpoint, so init,
    // initAsync and every post in these tests reach the simulated service.
    mirel::lumoInfo info() const {
        mirel::lumoInfo i;
        i.projectName = config_.project;
        i.logStoreName = config_.logStore;
        i.endpoint = sim_->endpoint();
        i.accessId = config_.accessKeyId;
        i.accessKey = config_.accessKeySecret;
        i.token = config_.securityToken;
        return i;
    }
};

// With no init, hasClient stays false and lumoLog writes an INFO warning and sends nothing.
TEST_F(LumoClientTest, NotReadyBeforeAnyCredentials) {
    LogCapture log;
    mirel::lumoClient holder(lumotest::fastSettings());
    EXPECT_FALSE(holder.hasClient());
    holder.lumoLog({{"sn", "x"}}, "tunnelQuality");
    EXPECT_NE(log.find("INFO : ", "Lumo: Warning, agent call lumo but it is not ready"),
              std::string::npos)
        << log.text();
    // Neither a probe nor a post reached the simulator.
    EXPECT_TRUE(sim_->attempts().empty());
}

TEST_F(LumoClientTest, PostsOneRecordAndLogsSuccess) {
    LogCapture log;
    mirel::lumoClient holder(lumotest::fastSettings());
    // init returns the empty string when its probe succeeds.
    EXPECT_EQ(holder.init(info()), "");
    // The record's time must fall between these two clock readings taken in whole seconds; a
    // millisecond count would fail these bounds.
    const auto before = static_cast<std::uint32_t>(std::time(nullptr));
    holder.lumoLog({{"sn", "dev-1"}, {"rxBytes", "1024"}}, "tunnelQuality");
    const auto after = static_cast<std::uint32_t>(std::time(nullptr));
    EXPECT_NE(log.find("INFO : ", "Lumo: Push message to lumo success"), std::string::npos);

    const auto groups = sim_->groups();
    // init's probe counts in attempts() but adds no group, so this single group is the post.
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].logs_size(), 1);
    EXPECT_EQ(groups[0].topic(), "tunnelQuality");
    EXPECT_FALSE(groups[0].has_category());
    EXPECT_FALSE(groups[0].has_source());
    const lumo::Log& record = groups[0].logs(0);
    EXPECT_GE(record.time(), before);  // seconds, not milliseconds
    EXPECT_LE(record.time(), after);
    // rxBytes comes before sn, the reverse of the order the fields were written: they arrive
    // ordered by key.
    ASSERT_EQ(record.contents_size(), 2);
    EXPECT_EQ(record.contents(0).key(), "rxBytes");
    EXPECT_EQ(record.contents(0).value(), "1024");
    EXPECT_EQ(record.contents(1).key(), "sn");
}

TEST_F(LumoClientTest, EmptyFieldsStillPostOneRecord) {
    mirel::lumoClient holder(lumotest::fastSettings());
    ASSERT_EQ(holder.init(info()), "");
    // No fields and an empty topic still post one record with no contents; the topic is set even
    // though it is empty.
    holder.lumoLog({}, "");
    const auto groups = sim_->groups();
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].logs_size(), 1);
    EXPECT_EQ(groups[0].logs(0).contents_size(), 0);
    EXPECT_TRUE(groups[0].has_topic());
}

TEST_F(LumoClientTest, FailedProbeKeepsTheClientAndReportsTheRecordText) {
    mirel::lumoClient holder(lumotest::fastSettings());
    // One scripted reply: the probe gets a 403 with the service's error body.
    sim_->script({{403, R"({"errorCode":"Unauthorized","errorMessage":"denied"})", {}}});
    const std::string error = holder.init(info());
    // The error comes back as indented JSON text with the HTTP code, both error fields and the
    // request ID the simulator gave.
    EXPECT_EQ(error,
              "{\n    \"httpCode\": 403,\n    \"errorCode\": \"Unauthorized\",\n"
              "    \"errorMessage\": \"denied\",\n    \"requestID\": \"sim-0\"\n}");
    // A failed probe does not undo init: the client is kept and the next post still reaches the
    // simulator.
    EXPECT_TRUE(holder.hasClient());
    holder.lumoLog({{"sn", "x"}}, "tunnelQuality");
    EXPECT_EQ(sim_->groups().size(), 1u);
}

TEST_F(LumoClientTest, ProbeErrorNeverCarriesTheCredentials) {
    mirel::lumoClient holder(lumotest::fastSettings());
    // A misbehaving service that echoes the request's token and secret.
    sim_->script({{403, "echo " + config_.securityToken + " " + config_.accessKeySecret, {}}});
    const std::string error = holder.init(info());
    // Both echoed credentials come back masked as eight asterisks each, and the token appears
    // nowhere in the text.
    EXPECT_NE(error.find("echo ******** ********"), std::string::npos) << error;
    EXPECT_EQ(error.find(config_.securityToken), std::string::npos);
}

TEST_F(LumoClientTest, FailedPostLogsBothLines) {
    LogCapture log;
    mirel::lumoClient holder(lumotest::fastSettings());
    ASSERT_EQ(holder.init(info()), "");
    // Scripted after init, so the probe succeeds and the post is the one that gets the 403.
    sim_->script({{403, R"({"errorCode":"Denied","errorMessage":"no"})", {}}});
    holder.lumoLog({{"sn", "x"}}, "tunnelQuality");
    const std::string text = log.text();
    const size_t failed = log.find("INFO : ", "Lumo: Push message to lumo server failed");
    const size_t cannot = log.find("ERROR: ", "Cannot send log");
    ASSERT_NE(failed, std::string::npos) << text;
    ASSERT_NE(cannot, std::string::npos) << text;
    // The INFO failure line comes before the ERROR line, and neither line holds the secret or the
    // token.
    EXPECT_LT(failed, cannot);
    EXPECT_EQ(text.find(config_.accessKeySecret), std::string::npos);
    EXPECT_EQ(text.find(config_.securityToken), std::string::npos);
}

TEST_F(LumoClientTest, ProjectAndStoreAreReadAfreshByEveryPost) {
    mirel::lumoClient holder(lumotest::fastSettings());
    ASSERT_EQ(holder.init(info()), "");
    // updateInfo edits the held lumoInfo in place; the post that follows uses the new store name.
    holder.updateInfo([](mirel::lumoInfo& i) { i.logStoreName = "elsewhere"; });
    holder.lumoLog({{"sn", "x"}}, "tunnelQuality");
    const auto attempts = sim_->attempts();
    // attempts[0] is init's probe and attempts[1] the post, whose target carries the store's path.
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_NE(attempts[1].target.find("/logstores/elsewhere"), std::string::npos);
}

TEST_F(LumoClientTest, BackgroundProbeDoesNotHoldUpTheCaller) {
    mirel::lumoClient holder(lumotest::fastSettings());
    // The probe's reply is held long past any delay of a busy machine: the
    // caller is back before it, so nothing has been reported yet.
    sim_->setDelay(seconds(3));
    sim_->script({{403, R"({"errorCode":"Unauthorized","errorMessage":"denied"})", {}}});
    std::mutex m;
    std::condition_variable cv;
    std::string reported;
    // reported is shared with the callback, so m guards it and cv wakes the wait below.
    holder.initAsync(info(), [&](const std::string& text) {
        std::lock_guard lock(m);
        reported = text;
        cv.notify_all();
    });
    {
        std::lock_guard lock(m);
        EXPECT_TRUE(reported.empty()) << "initAsync waited for the probe's reply";
    }
    // Readiness does not wait for the probe: hasClient is true while the probe's reply is still
    // held back.
    EXPECT_TRUE(holder.hasClient());  // ready at once, whatever the probe says
    std::unique_lock lock(m);
    // Up to 10 s for the delayed 403 to come through the callback.
    ASSERT_TRUE(cv.wait_for(lock, seconds(10), [&] { return !reported.empty(); }));
    EXPECT_NE(reported.find("\"httpCode\": 403"), std::string::npos) << reported;
}

TEST_F(LumoClientTest, ReplacedProbeReportsNothingAndDestructionEndsProbes) {
    int reports = 0;
    std::mutex m;
    {
        mirel::lumoClient holder(lumotest::fastSettings());
        // The 300 ms delay keeps the probes waiting when the second initAsync replaces the first
        // and when holder is destroyed.
        sim_->setDelay(milliseconds(300));
        sim_->script({{403, R"({"errorCode":"Old","errorMessage":"old"})", {}}});
        holder.initAsync(info(), [&](const std::string&) {
            std::lock_guard lock(m);
            ++reports;
        });
        holder.initAsync(info(), [&](const std::string&) {
            std::lock_guard lock(m);
            ++reports;
        });
    }  // waits for both probes
    std::lock_guard lock(m);
    // Neither callback ran: the replaced probe reports nothing, and destruction ends the second
    // without a report.
    EXPECT_EQ(reports, 0);
}

TEST(LumoClientCancel, DestructionCutsALongProbeShort) {
    auto settings = lumotest::fastSettings();
    // The wait before the retry outlasts the whole test: a destruction that
    // ends at all (the thread below) did not sit it out.
    settings.retryBudget = std::chrono::hours(1);
    // Both interval bounds are 30 minutes, so every wait the backoff draws lasts minutes.
    settings.backoff.initialInterval = std::chrono::minutes(30);
    settings.backoff.maxInterval = std::chrono::minutes(30);
    auto holder = std::make_unique<mirel::lumoClient>(settings);
    mirel::lumoInfo i;
    i.endpoint = "127.0.0.1:1";  // refused at once; the probe then waits to retry
    i.projectName = "p";
    i.logStoreName = "s";
    // No callback is given; only the cancellation on destruction is under test.
    holder->initAsync(i, {});
    // Gives the probe time to be refused and start its wait before destruction begins.
    std::this_thread::sleep_for(milliseconds(100));
    std::atomic<bool> destroyed{false};
    // Destruction runs on its own thread so a hang can be noticed instead of stalling this one.
    std::thread destroyer([&] {
        holder.reset();
        destroyed = true;
    });
    const bool ended = eventually([&] { return destroyed.load(); });
    // Joining a thread stuck in reset would hang the whole run, so it is detached and left.
    if (!ended)
        destroyer.detach();  // stuck in the wait; the failure below says so
    else
        destroyer.join();
    EXPECT_TRUE(ended) << "the destruction sat out the probe's wait";
}

}  // namespace
