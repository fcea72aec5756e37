// What reaches the cloud side on the road: the desktop program finds the
// object store and the log service through its configuration file, gets their
// credentials from the controller's credentials reply, and ships the login
// record, its log files and the tunnel-quality records to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <regex>
#include <set>

#include "tests/support/eventually.h"
#include "tests/support/netns.h"
#include "tests/support/road_run.h"

namespace mirel::test {
namespace {

using namespace std::chrono_literals;

class RoadCloudNetns : public ::testing::Test {
  protected:
    void SetUp() override {
        MIREL_REQUIRE_ROOT();
        client_ = std::make_unique<NetNamespace>();
        gateway_ = std::make_unique<NetNamespace>();
        connectVeth(*gateway_, std::string(kRoadServerIp) + "/24", *client_, "10.199.50.2/24",
                    "veth-gw", "veth-cl");
    }

    std::unique_ptr<NetNamespace> client_, gateway_;
};

// "yyyy-mm" of `when` in the zone 8 hours ahead of UTC, which names the records.
std::string recordMonth(std::time_t when) {
    const std::time_t shifted = when + 8 * 3600;
    std::tm parts{};
    ::gmtime_r(&shifted, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m", &parts);
    return text;
}

// The login records of `account` that a sign-in between `before` and now may have written.
std::set<std::string> recordKeys(const std::string& account, std::time_t before) {
    const std::string instance = sim::ConversationScript{}.suggestedMirelId;
    std::set<std::string> keys;
    for (const std::time_t t : {before, std::time(nullptr)})
        keys.insert("app_log/login_info/" + instance + "/" + recordMonth(t) + "/" + account);
    return keys;
}

// Asks the cloud simulators every 100 ms until `done` holds or `timeout` passes.
template <typename Condition>
bool eventually(Condition done, std::chrono::milliseconds timeout) {
    return mirel::testing::eventually(done, timeout, 100ms);
}

// The stored login record of `account`, when one of its possible keys holds one.
std::optional<std::pair<std::string, sim::roadCloud::object>> loginRecord(
    sim::roadCloud& cloud, const std::string& account, std::time_t before) {
    const auto objects = cloud.storedObjects();
    for (const auto& key : recordKeys(account, before))
        if (const auto it = objects.find(key); it != objects.end())
            return *it;
    return std::nullopt;
}

void expectNoCloudFailureNotification(RoadRun& road) {
    EXPECT_TRUE(road.linesWith("driver: notification 2:").empty()) << road.transcript();
    EXPECT_TRUE(road.linesWith("driver: notification 3:").empty()) << road.transcript();
}

TEST_F(RoadCloudNetns, LogUploadsLoginRecordAndQualityRecordsReachTheCloud) {
    const std::time_t before = std::time(nullptr);
    RoadRun road(*client_, *gateway_);
    road.startDriver();
    ASSERT_TRUE(road.waitForLine("driver: tunnel connected", 40s)) << road.transcript();
    auto& cloud = road.cloud();
    const std::regex uploadKey(std::string("app_log/") + kRoadFilePath + "/" + kRoadDeviceId +
                               R"(/(\d{4}-\d\d-\d\d)/\d\d:\d\d:\d\d-(sdk|app))");
    auto uploadsOf = [&](const std::string& kind) {
        std::vector<std::pair<std::string, sim::roadCloud::object>> found;
        std::smatch m;
        for (const auto& [key, object] : cloud.storedObjects())
            if (std::regex_match(key, m, uploadKey) && m[2] == kind)
                found.emplace_back(key, object);
        return found;
    };
    ASSERT_TRUE(eventually(
        [&] {
            return loginRecord(cloud, "road", before) && !uploadsOf("sdk").empty() &&
                   !uploadsOf("app").empty() && cloud.acceptedRecords("tunnelQuality").size() >= 2;
        },
        30s))
        << road.transcript() << "objects: " << cloud.storedObjects().size()
        << ", quality records: " << cloud.acceptedRecords("tunnelQuality").size();

    // The month's login record: one line, the sign-in's time and the device.
    const auto record = loginRecord(cloud, "road", before);
    EXPECT_TRUE(record->second.appendable);
    EXPECT_TRUE(std::regex_match(
        record->second.bytes,
        std::regex(std::string(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )") + kRoadDeviceId + "\n")))
        << record->second.bytes;
    EXPECT_EQ(cloud.appendPositions(record->first), std::vector<long long>{0});

    // The agent's own log went up, under the day it was uploaded; no upload
    // carries the password or the cloud credentials in the clear.
    const auto sdk = uploadsOf("sdk").front();
    EXPECT_NE(sdk.second.bytes.find("Agent: "), std::string::npos) << sdk.first;
    std::smatch day;
    ASSERT_TRUE(std::regex_match(sdk.first, day, uploadKey));
    EXPECT_EQ(day[1].str().substr(0, 7), recordMonth(std::time(nullptr))) << sdk.first;
    for (const auto& kind : {"sdk", "app"})
        for (const auto& [key, object] : uploadsOf(kind))
            for (const auto& secret :
                 {std::string(kRoadPassword), road.values().asKeySecret, road.values().stsToken})
                EXPECT_EQ(object.bytes.find(secret), std::string::npos) << key;

    // Quality records: the documented fields, of this device and user, in seconds.
    const auto records = cloud.acceptedRecords("tunnelQuality");
    for (const auto& r : records) {
        std::map<std::string, std::string> fields;
        for (const auto& c : r.contents()) fields[c.key()] = c.value();
        for (const char* name : {"sn", "cloudBoxId", "username", "version", "os", "inBandLoss",
                                 "outBandLoss", "inBandRtt", "outBandRtt", "rxBytes", "txBytes"})
            EXPECT_TRUE(fields.count(name)) << name << " in " << sim::describeRecord(r);
        EXPECT_EQ(fields["sn"], kRoadDeviceId);
        EXPECT_EQ(fields["username"], "road");
        EXPECT_EQ(fields["inBandLoss"], "0%") << sim::describeRecord(r);
        EXPECT_GE(static_cast<std::time_t>(r.time()), before - 5);
        EXPECT_LE(static_cast<std::time_t>(r.time()), std::time(nullptr) + 5);
    }
    EXPECT_EQ(cloud.refusedForCredentials(), 0u);
    expectNoCloudFailureNotification(road);

    road.sendLine("stop");
    EXPECT_EQ(road.waitExit(20s), std::optional<int>(0)) << road.transcript();
}

// Each sign-in appends at the length of its own record, also when the listing
// of a shorter account name returns the record of a longer one beside it.
TEST_F(RoadCloudNetns, EverySignInAppendsOneLineAtTheRecordsLength) {
    const std::time_t before = std::time(nullptr);
    RoadRun road(*client_, *gateway_);
    auto& cloud = road.cloud();
    std::map<std::string, std::size_t> lines;
    for (const std::string account : {"road", "road1", "road"}) {
        DriverRun run;
        run.account = account;
        run.signInOnly = true;
        road.startDriver(run);
        ++lines[account];
        ASSERT_TRUE(eventually(
            [&] {
                const auto record = loginRecord(cloud, account, before);
                return record && static_cast<std::size_t>(std::count(record->second.bytes.begin(),
                                                                     record->second.bytes.end(),
                                                                     '\n')) == lines[account];
            },
            20s))
            << account << "\n"
            << road.transcript();
        expectNoCloudFailureNotification(road);
        road.sendLine("stop");
        EXPECT_EQ(road.waitExit(20s), std::optional<int>(0)) << road.transcript();
    }
    const auto record = loginRecord(cloud, "road", before);
    ASSERT_TRUE(record);
    const std::string& bytes = record->second.bytes;
    const auto firstLine = bytes.find('\n') + 1;
    EXPECT_EQ(cloud.appendPositions(record->first),
              (std::vector<long long>{0, static_cast<long long>(firstLine)}))
        << bytes;
    EXPECT_EQ(loginRecord(cloud, "road1", before)->second.bytes.size(), firstLine);
    EXPECT_EQ(cloud.refusedForCredentials(), 0u);
}

// The cloud side checks what the controller hands out: credentials it does not
// accept fail the log-store probe (notification 2) and leave nothing stored.
TEST_F(RoadCloudNetns, CredentialsTheCloudRefusesBringNotificationTwoAndStoreNothing) {
    const struct {
        const char* what;
        std::function<void(sim::ConversationScript&)> change;
    } cases[] = {
        {"another key secret", [](sim::ConversationScript& s) { s.asKeySecret += "x"; }},
        {"another token", [](sim::ConversationScript& s) { s.stsToken = "stale-token"; }},
        {"another key id", [](sim::ConversationScript& s) { s.asKeyId = "STS.unknown"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::time_t before = std::time(nullptr);
        RoadOptions options;
        options.adjustConversation = c.change;
        RoadRun road(*client_, *gateway_, options);
        DriverRun run;
        run.signInOnly = true;
        road.startDriver(run);
        EXPECT_TRUE(road.waitForLine("driver: notification 2:", 20s)) << road.transcript();
        EXPECT_TRUE(eventually([&] { return road.cloud().refusedForCredentials() >= 2; }, 10s));
        EXPECT_FALSE(loginRecord(road.cloud(), "road", before));
        EXPECT_TRUE(road.cloud().acceptedRecords("tunnelQuality").empty());
        road.sendLine("stop");
        EXPECT_EQ(road.waitExit(20s), std::optional<int>(0)) << road.transcript();
    }
}

}  // namespace
}  // namespace mirel::test
