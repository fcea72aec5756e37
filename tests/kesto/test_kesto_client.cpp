/*
 * Tests the client that ships log files and login records to the object store, run against an
 * in-process store simulator. Keys come from a kestoInfo and a zoneTime that toZoneTime derives in
 * a fixed UTC+8 zone, whatever TZ is set to. Each client takes an injected clock through
 * kestoClientSettings::now and gets its settings from updateBasicInfo. It must start()
 * successfully before recordLoginInfo or uploadFile send anything. shutdown limits how long
 * in-flight work can hold the caller, and afterwards no new requests are sent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

#include "mirel/shipping/kesto_client.h"
#include "tools/object_store_sim/object_store_sim.h"

namespace mirel {
namespace {

using std::chrono::system_clock;

// Builds a UTC time point from calendar fields: timegm reads the fields as UTC, whereas mktime
// would apply the process zone.
system_clock::time_point utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return system_clock::from_time_t(timegm(&fields));
}

// Fills the naming fields that the key builders read and leaves the credentials and endpoint
// unset.
kestoInfo sampleInfo() {
    kestoInfo info;
    info.logDir = "app_log/pc";
    info.registerDir = "app_log/login_info";
    info.sn = "D1";
    info.mirelId = "inst-01";
    info.username = "user1";
    return info;
}

TEST(KestoNames, FormatsInTheFixedZoneWhateverTheProcessZone) {
    const char* saved = std::getenv("TZ");
    const std::string savedZone = saved ? saved : "";
    // Sets a process zone far from UTC+8, so any use of local time would show in the keys.
    setenv("TZ", "America/New_York", 1);
    tzset();
    // 2024-03-07 09:05:02 in UTC+8 is 01:05:02 UTC.
    const zoneTime t = toZoneTime(utc(2024, 3, 7, 1, 5, 2));
    // Log keys are logDir/sn/date/time-suffix, and login keys are
    // registerDir/mirelId/month/username.
    EXPECT_EQ(logUploadKey(sampleInfo(), t, "sdk"), "app_log/pc/D1/2024-03-07/09:05:02-sdk");
    EXPECT_EQ(loginRecordKey(sampleInfo(), t), "app_log/login_info/inst-01/2024-03/user1");
    EXPECT_EQ(loginRecordLine(sampleInfo(), t), "2024-03-07 09:05:02 D1\n");
    // Month and year boundaries: 23:30 UTC on the last day is the next month.
    const struct {
        system_clock::time_point when;
        const char* month;
    } cases[] = {
        {utc(2024, 1, 31, 23, 30, 0), "2024-02"}, {utc(2024, 2, 29, 15, 59, 59), "2024-02"},
        {utc(2024, 2, 29, 16, 0, 0), "2024-03"},  {utc(2023, 12, 31, 16, 0, 0), "2024-01"},
        {utc(2024, 4, 30, 23, 30, 0), "2024-05"},
    };
    // 16:00 UTC is midnight in UTC+8. So 15:59:59 on 29 February stays in February, 16:00 moves to
    // March, and 16:00 on 31 December moves into the next year.
    for (const auto& c : cases) {
        EXPECT_EQ(loginRecordKey(sampleInfo(), toZoneTime(c.when)),
                  std::string("app_log/login_info/inst-01/") + c.month + "/user1");
    }
    // Restores TZ, or unsets it if it was absent, so later tests see the original zone.
    if (saved) {
        setenv("TZ", savedZone.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    // Settings are used as they are: an empty folder gives two slashes.
    kestoInfo empty = sampleInfo();
    empty.logDir = "app_log/";
    EXPECT_EQ(logUploadKey(empty, toZoneTime(utc(2024, 3, 7, 1, 5, 2)), "app"),
              "app_log//D1/2024-03-07/09:05:02-app");
}

class KestoClientSim : public ::testing::Test {
  protected:
    void SetUp() override {
        mirel::sim::ObjectStoreSimOptions options;
        // The simulator requires this security token, so each client sets info.token to match.
        options.requiredToken = "sts";
        sim_ = std::make_unique<sim::ObjectStoreSim>(options);
        std::string error;
        ASSERT_TRUE(sim_->start(&error)) << error;
    }

    std::unique_ptr<kestoClient> makeClient(system_clock::time_point now) {
        kestoClientSettings settings;
        // Fixed clock: every key and record line the client makes uses this instant.
        settings.now = [now] { return now; };
        auto client = std::make_unique<kestoClient>(settings);
        client->updateBasicInfo([&](kestoInfo& info) {
            info = sampleInfo();
            info.bucketName = "logs-bucket";
            // An IP endpoint gives path-style addressing over plain http.
            info.endpoint = sim_->ipEndpoint();
            info.id = "test-id";
            info.key = "test-secret";
            info.token = "sts";
        });
        return client;
    }

    std::unique_ptr<sim::ObjectStoreSim> sim_;
};

TEST_F(KestoClientSim, LoginRecordsGrowPerUserAcrossSignIns) {
    const auto first = utc(2024, 3, 7, 1, 5, 2);
    const auto second = utc(2024, 3, 8, 2, 0, 0);
    auto user1 = makeClient(first);
    ASSERT_EQ(user1->start(), "");
    // Each recordLoginInfo appends one line to the user's monthly record object.
    user1->recordLoginInfo();
    // A second user whose name extends the first one's.
    auto user10 = makeClient(first);
    user10->setUsername("user10");
    ASSERT_EQ(user10->start(), "");
    user10->recordLoginInfo();
    // Two calls at the same instant give two identical lines, because records are not
    // deduplicated.
    user10->recordLoginInfo();
    // A later day in the same month appends to the same object rather than making a new one.
    auto again = makeClient(second);
    ASSERT_EQ(again->start(), "");
    again->recordLoginInfo();

    const auto record1 = sim_->object("logs-bucket", "app_log/login_info/inst-01/2024-03/user1");
    const auto record10 = sim_->object("logs-bucket", "app_log/login_info/inst-01/2024-03/user10");
    ASSERT_TRUE(record1);
    ASSERT_TRUE(record10);
    // user1 and user10 get separate objects even though one name is a prefix of the other.
    EXPECT_EQ(record1->bytes, "2024-03-07 09:05:02 D1\n2024-03-08 10:00:00 D1\n");
    EXPECT_EQ(record10->bytes, "2024-03-07 09:05:02 D1\n2024-03-07 09:05:02 D1\n");
    // Every recorded request passed the simulator's signature check.
    for (const auto& request : sim_->requests()) EXPECT_TRUE(request.signatureOk) << request.target;
}

TEST_F(KestoClientSim, NoClientMeansNoRequests) {
    // Before start() no client exists, so these calls send nothing and uploadFile reports an
    // error.
    auto client = makeClient(system_clock::now());
    EXPECT_FALSE(client->hasClient());
    client->recordLoginInfo();
    EXPECT_NE(client->uploadFile("/nonexistent", "sdk"), "");
    client->setEndpoint("");
    // start() with an empty endpoint fails and leaves no client.
    EXPECT_EQ(client->start(), "kesto: endpoint is empty");
    EXPECT_FALSE(client->hasClient());
    EXPECT_TRUE(sim_->requests().empty());
}

TEST_F(KestoClientSim, UploadUsesDatedKeyAndEmptyBucketFails) {
    const std::string path = ::testing::TempDir() + "kesto_client_agent.log";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // upload.
    std::ofstream(path) << "hello\n";
    auto client = makeClient(utc(2024, 3, 7, 1, 5, 2));
    ASSERT_EQ(client->start(), "");
    EXPECT_EQ(client->uploadFile(path, "sdk"), "");
    // 01:05:02 UTC is 09:05:02 in the fixed zone, which gives this dated key.
    const auto stored = sim_->object("logs-bucket", "app_log/pc/D1/2024-03-07/09:05:02-sdk");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->bytes, "hello\n");
    client->setBucketName("");
    // The bucket name is checked on each upload, even on a started client.
    EXPECT_EQ(client->uploadFile(path, "sdk"), "kesto: bucket name is empty");
    std::remove(path.c_str());
}

TEST_F(KestoClientSim, ShutdownEndsAStalledRecordAndRefusesNewWork) {
    auto client = makeClient(system_clock::now());
    ASSERT_EQ(client->start(), "");
    // The stall outlasts every wait below and ends only with the simulator's
    // stop: a shutdown that ends within its budget did not wait for it.
    sim_->setStall(std::chrono::minutes(10));
    sim_->setFault(sim::StoreFault::Stall, -1);
    // recordLoginInfo blocks inside the stalled request on its own thread.
    std::thread task([&] { client->recordLoginInfo(); });
    while (sim_->requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A true result lets the task be joined even though the stall has not ended.
    EXPECT_TRUE(client->shutdown(std::chrono::seconds(30)));
    task.join();
    const size_t seen = sim_->requests().size();
    // After shutdown the client sends nothing, so the request count stays the same.
    client->recordLoginInfo();
    EXPECT_EQ(sim_->requests().size(), seen);
    sim_->stop();
}

}  // namespace
}  // namespace mirel
