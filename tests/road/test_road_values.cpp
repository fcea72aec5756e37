// The road values both simulators read, and the shortened timings the programs
// of an end-to-end run take from VELMORA_TIMINGS.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "mirel/controller/controller_records.h"
#include "mirel/wiring/process_wiring.h"
#include "mirel/wiring/tunnel_helper.h"
#include "tools/controller_sim/conversation.h"
#include "tools/road/road_values.h"

namespace mirel::sim {
namespace {

roadValues sample() {
    return roadValues::random("10.199.50.1", "7000", "10.199.100.2", {"10.199.60.0/24"});
}

TEST(RoadValues, JsonRoundTripAndFreshKeys) {
    const roadValues a = sample(), b = sample();
    const auto back = roadValues::fromJson(a.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toJson(), a.toJson());
    EXPECT_NE(a.challengeKey, b.challengeKey);
    EXPECT_NE(a.keys[0].encKey, b.keys[0].encKey);
    EXPECT_NE(a.asKeySecret, b.asKeySecret);
    EXPECT_NE(a.stsToken, b.stsToken);
}

TEST(RoadValues, RefusesWhatNeitherEndCouldUse) {
    const std::string good = sample().toJson();
    // Each case replaces the first occurrence of `from` in the good text with `to`, so exactly one
    // field is altered while the rest of the document stays valid.
    const struct {
        const char* what;
        std::string from, to;
    } cases[] = {
        {"short challenge key", "\"challengeKey\": \"", "\"challengeKey\": \"x"},
        {"long data key", "\"encKey\": \"", "\"encKey\": \"x"},
        {"negative index", "\"index\": ", "\"index\": -"},
        {"missing field", "\"tunnelId\"", "\"tunnelIdent\""},
        {"mistyped field", "\"serverPort\": \"7000\"", "\"serverPort\": 7000"},
        {"empty key id", "\"asKeyId\": \"STS.", "\"asKeyId\": \"\", \"x\": \""},
        {"blank in the token", "\"stsToken\": \"", "\"stsToken\": \" "},
        {"control character in the secret", "\"asKeySecret\": \"", "\"asKeySecret\": \"\\n"},
        {"no token", "\"stsToken\"", "\"stsTokens\""},
    };
    for (const auto& c : cases) {
        std::string text = good;
        const auto at = text.find(c.from);
        // Guards each anchor: if `toJson` stopped writing `from`, the case would otherwise parse
        // untouched text and fail for the wrong reason.
        ASSERT_NE(at, std::string::npos) << c.what;
        text.replace(at, c.from.size(), c.to);
        std::string error;
        EXPECT_FALSE(roadValues::fromJson(text, &error)) << c.what;
        // A refusal must also fill the error text; a bare false with an empty message fails the
        // case.
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // A top-level array is refused even when no error string is passed, so the error pointer is
    // optional.
    EXPECT_FALSE(roadValues::fromJson("[]"));
}

// The DNS servers a run names are the ones the controller pushes, in their
// order; a run without them leaves the controller's own.
TEST(RoadValues, NamedDnsServersAreWhatTheControllerPushes) {
    roadValues road = sample();
    // An empty server list is left out of the JSON entirely rather than written as an empty array.
    EXPECT_EQ(road.toJson().find("dnsServers"), std::string::npos);
    EXPECT_EQ(scriptForRoad(road).dnsAddress, ConversationScript{}.dnsAddress);
    road.dnsServers = {"10.199.60.53", "8.8.8.8", "10.199.50.53"};
    const auto back = roadValues::fromJson(road.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->dnsServers, road.dnsServers);
    // The base script starts with DNS switched off, so the `true` checked next can only come from
    // the named servers.
    ConversationScript silent;
    silent.withDns = false;
    const ConversationScript script = scriptForRoad(*back, silent);
    EXPECT_TRUE(script.withDns);
    // The servers are joined with commas, no spaces, in the order the road lists them.
    EXPECT_EQ(script.dnsAddress, "10.199.60.53,8.8.8.8,10.199.50.53");

    const std::string good = road.toJson();
    // Each bad value replaces only the first server: an empty string, two addresses in one string,
    // and a bare number.
    for (const std::string& bad : {"\"\"", "\"10.199.60.53,10.8.0.53\"", "53"}) {
        std::string text = good;
        const std::string first = "\"10.199.60.53\"";
        text.replace(text.find(first), first.size(), bad);
        std::string error;
        EXPECT_FALSE(roadValues::fromJson(text, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// The access server's key table is what the client files from the controller's
// cipher-spec push: the same slots, the same key strings, the same sending slot.
TEST(RoadValues, AccessServerParametersMatchWhatTheClientDerives) {
    // Twenty fresh draws, since keys and the sending slot are random and one draw could agree by
    // chance.
    for (int run = 0; run < 20; ++run) {
        const roadValues road = sample();
        const tunnelInfo server = road.accessServerParams();
        cipherSpecSet set;
        for (const auto& key : scriptForRoad(road).keys)
            set.CipherSpec.push_back({key.encKey, "unused", key.index});
        tunnelInfo client;
        applyCipherSpecs(client, {set});
        EXPECT_EQ(server.TunnelKeys, client.TunnelKeys);
        EXPECT_EQ(server.TunnelKeyIndex, client.TunnelKeyIndex);
        // Indexing by `TunnelKeyIndex` also requires the sending slot to name a filled entry,
        // whose key is 32 characters long.
        EXPECT_EQ(server.TunnelKeys[server.TunnelKeyIndex].size(), 32u);
        const ConversationScript script = scriptForRoad(road);
        EXPECT_EQ(script.tunnel.key, server.ZantivpnKey);
        EXPECT_EQ(script.tunnel.zantivpnId, server.ZantivpnId);
        EXPECT_EQ(script.tunnel.destIp + ":" + script.tunnel.dport,
                  server.ServerIp + ":" + server.ServerPort);
        EXPECT_EQ(script.accessServers, std::vector<std::string>{"10.199.50.1"});
        // `RouteEntries` is dereferenced, so `accessServerParams` must always set it.
        EXPECT_EQ(script.routes, *server.RouteEntries);
        // The credentials reply hands out what the cloud side accepts.
        EXPECT_EQ(script.asKeyId, road.asKeyId);
        EXPECT_EQ(script.asKeySecret, road.asKeySecret);
        EXPECT_EQ(script.stsToken, road.stsToken);
    }
}

// Each test writes its JSON to a per-process file and points `kTimingOverridesVariable` at it;
// `TearDown` removes both so later tests read the built-in timings.
class TimingOverrides : public ::testing::Test {
  protected:
    void TearDown() override {
        ::unsetenv(kTimingOverridesVariable);
        ::unlink(path_.c_str());
    }
    // The desktop program's timings and the tunnel helper's, from one file.
    struct programs {
        processWiringSettings desktop;
        tunnelHelperSettings helper;
    };
    // Both `applyTimingOverrides` overloads read the same file, so one JSON changes the desktop
    // program's and the helper's settings together.
    programs applied(const std::string& json) {
        std::ofstream(path_) << json;
        ::setenv(kTimingOverridesVariable, path_.c_str(), 1);
        programs settings;
        applyTimingOverrides(settings.desktop);
        applyTimingOverrides(settings.helper);
        return settings;
    }
    // The process id in the name keeps test processes running side by side from overwriting each
    // other's file.
    std::string path_ = ::testing::TempDir() + "timings-" + std::to_string(::getpid()) + ".json";
};

TEST_F(TimingOverrides, NamedFieldsChangeTheRestStays) {
    const auto both =
        applied(R"({"watchdogTimeoutMs": 1500, "heartbeatIntervalMs": 200, "inBandIntervalMs": 100,
                               "outBandIntervalMs": 250, "inBandProbes": 3, "onlineWaitMs": 900,
                               "logUploadPeriodMs": 3000, "qualityRecordEvery": 2})");
    const auto& s = both.desktop;
    const auto& h = both.helper;
    for (const auto* loopback : {&s.loopback, &h.loopback}) {
        EXPECT_EQ(loopback->watchdogTimeout, std::chrono::milliseconds(1500));
        EXPECT_EQ(loopback->heartbeatInterval, std::chrono::milliseconds(200));
    }
    EXPECT_EQ(h.tunnel.health.inBandInterval, std::chrono::milliseconds(100));
    // `outBandIntervalMs` is given in milliseconds but kept as seconds in a double, so 250 becomes
    // 0.25.
    EXPECT_DOUBLE_EQ(h.tunnel.health.outBandInterval, 0.25);
    EXPECT_EQ(h.tunnel.health.inBandProbes, 3);
    EXPECT_EQ(h.tunnel.onlineWait, std::chrono::milliseconds(900));
    EXPECT_EQ(s.controller.logUploadPeriod, std::chrono::milliseconds(3000));
    EXPECT_EQ(s.quality.averageOver, 2);
    const processWiringSettings defaults;
    const tunnelHelperSettings helperDefaults;
    // Pins the defaults, so the overridden 3000 ms and 2 are known to differ from what they
    // replace.
    EXPECT_EQ(defaults.controller.logUploadPeriod, std::chrono::minutes(30));
    EXPECT_EQ(defaults.quality.averageOver, 5);
    // Fields the file does not name keep the values of a freshly built settings object.
    EXPECT_EQ(s.controller.heartbeatPeriod, defaults.controller.heartbeatPeriod);
    EXPECT_EQ(h.tunnel.settleDelay, helperDefaults.tunnel.settleDelay);
    EXPECT_EQ(h.tunnel.health.inBandWindow, helperDefaults.tunnel.health.inBandWindow);
}

TEST_F(TimingOverrides, UnusableValuesAndFilesLeaveTheDocumentedTimings) {
    const processWiringSettings defaults;
    // Zero, negative, quoted, fractional and oversized values, non-JSON text and a non-object each
    // leave the watchdog at its default in both programs.
    for (const std::string json :
         {R"({"watchdogTimeoutMs": 0})", R"({"watchdogTimeoutMs": -5})",
          R"({"watchdogTimeoutMs": "1500"})", R"({"watchdogTimeoutMs": 1.5})",
          R"({"watchdogTimeoutMs": 99999999999})", "not json", "[]"}) {
        const auto s = applied(json);
        EXPECT_EQ(s.desktop.loopback.watchdogTimeout, defaults.loopback.watchdogTimeout) << json;
        EXPECT_EQ(s.helper.loopback.watchdogTimeout, defaults.loopback.watchdogTimeout) << json;
    }
    // Both fields are bad in the same file, so neither one can be taken while the other is
    // refused.
    for (const std::string json : {R"({"logUploadPeriodMs": 0, "qualityRecordEvery": 0})",
                                   R"({"logUploadPeriodMs": "3000", "qualityRecordEvery": -2})"}) {
        const auto s = applied(json).desktop;
        EXPECT_EQ(s.controller.logUploadPeriod, defaults.controller.logUploadPeriod) << json;
        EXPECT_EQ(s.quality.averageOver, defaults.quality.averageOver) << json;
    }
    ::setenv(kTimingOverridesVariable, "/nonexistent/timings.json", 1);
    processWiringSettings s;
    applyTimingOverrides(s);
    EXPECT_EQ(s.loopback.watchdogTimeout, defaults.loopback.watchdogTimeout);
}

}  // namespace
}  // namespace mirel::sim
