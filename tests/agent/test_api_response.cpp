/*
 * Checks the result-code table and how replies are written. A code maps to its message, with
 * "Unknown code" for codes not in the table. Replies are JSON indented by four spaces, with an
 * optional extra object whose empty fields are left out. The tests also cover the mapping from a
 * running call's name to its refusal code, and the compact JSON round trip of tunnelStatistic.
 */
#include "mirel/model/api_response.h"

#include <gtest/gtest.h>

using namespace mirel;

// The table holds 58 codes. Any code outside it, such as 409 or -1, gets the shared "Unknown code"
// message.
TEST(ResultCodes, TableHoldsFiftyEightCodesWithExactMessages) {
    EXPECT_EQ(resultCodeCount(), 58u);
    struct {
        std::int64_t code;
        const char* message;
    } samples[] = {
        {0, "Tunnel statistic report"},
        {4, "Server is invalid now, Please reconnect to another server"},
        {52, "Tunnel cannot established, Tun is invalid"},
        {102, "Delay must in [1,30] seconds"},
        {166, "API(SetStoreDIr) is Running, Try Again Later"},
        {169, "API(LoadConfig) is Running, Try Again Later"},
        {170,
         "Controller connection is broken, you can choose stop vpn, login or logout to continue"},
        {200, "Success"},
        {466, "Previous Session Not Terminated, Try Again Later"},
        {564, "No Candidate Available"},
        {409, "Unknown code"},
        {-1, "Unknown code"}};
    for (const auto& s : samples) EXPECT_EQ(resultCodeMessage(s.code), s.message) << s.code;
}

// Every reply starts with the code, then the message, each on its own line indented by four
// spaces.
TEST(ApiResponse, SuccessIsFourLines) {
    EXPECT_EQ(generateApiResponseByCode(200),
              "{\n    \"code\": 200,\n    \"message\": \"Success\"\n}");
}

// An unknown code keeps its own number in the reply; only the message falls back.
TEST(ApiResponse, UnknownCodeKeepsItsNumber) {
    EXPECT_EQ(generateApiResponseByCode(409),
              "{\n    \"code\": 409,\n    \"message\": \"Unknown code\"\n}");
}

// The extra key is written as soon as an extra is given at all. A zero VpnProcessStatus adds
// nothing to it, so it comes out as {}.
TEST(ApiResponse, EmptyExtraIsWrittenAsEmptyObject) {
    apiExtraInfo extra;
    extra.VpnProcessStatus = 0;
    EXPECT_EQ(generateApiResponseByCodeWithExtraInfo(6, extra),
              "{\n    \"code\": 6,\n    \"message\": \"Vpn process status report\",\n"
              "    \"extra\": {}\n}");
}

// Fields appear in this fixed order, and fields left empty, such as the excluded routes, are
// omitted. Each array holds one element per line, indented one level deeper than its key.
TEST(ApiResponse, LoadReplyOmitsEmptyFieldsAndKeepsFieldOrder) {
    apiExtraInfo extra;
    extra.ServerIp = "192.0.2.7";
    extra.ServerPort = "4500";
    extra.RouteEntries = {"10.1.0.0/16"};
    extra.TunnelIp = "172.16.0.9/32";
    extra.LocalPort = 27428;
    extra.DnsAddress = {"10.1.0.53"};
    EXPECT_EQ(generateApiResponseByCodeWithExtraInfo(200, extra),
              "{\n"
              "    \"code\": 200,\n"
              "    \"message\": \"Success\",\n"
              "    \"extra\": {\n"
              "        \"serverIp\": \"192.0.2.7\",\n"
              "        \"serverPort\": \"4500\",\n"
              "        \"routeEntries\": [\n"
              "            \"10.1.0.0/16\"\n"
              "        ],\n"
              "        \"tunnelIp\": \"172.16.0.9/32\",\n"
              "        \"localPort\": 27428,\n"
              "        \"dnsAddress\": [\n"
              "            \"10.1.0.53\"\n"
              "        ]\n"
              "    }\n"
              "}");
}

// The float 0.1f is written as 0.1. Inside tunnelQuality every field is written, zeros included,
// unlike the empty top-level fields.
TEST(ApiResponse, BandwidthAndQualityRecord) {
    apiExtraInfo extra;
    extra.Bandwidth = 0.1f;
    tunnelStatistic quality;
    quality.InBandRtt = 12.5;
    quality.InBandLoss = 20;
    quality.RxBytes = 1000000;
    extra.TunnelQuality = quality;
    const std::string text = generateApiResponseByCodeWithExtraInfo(0, extra);
    EXPECT_NE(text.find("\"bandwidth\": 0.1,"), std::string::npos) << text;
    EXPECT_NE(text.find("        \"tunnelQuality\": {\n"
                        "            \"inBandRtt\": 12.5,\n"
                        "            \"outBandRtt\": 0,\n"
                        "            \"inBandLoss\": 20,\n"
                        "            \"outBandLoss\": 0,\n"
                        "            \"rxBytes\": 1000000,\n"
                        "            \"txBytes\": 0\n"
                        "        }"),
              std::string::npos)
        << text;
}

TEST(ApiResponse, NeverWritesCommandUuidOrExcludedRoutesWhenEmpty) {
    apiExtraInfo extra;
    extra.ServerIp = "a<b>&c";
    const std::string text = generateApiResponseByCodeWithExtraInfo(200, extra);
    EXPECT_EQ(text.find("command"), std::string::npos);
    EXPECT_EQ(text.find("uuid"), std::string::npos);
    EXPECT_EQ(text.find("excludeRouteEntries"), std::string::npos);
    EXPECT_NE(text.find(R"("a\u003cb\u003e\u0026c")"), std::string::npos);
}

// Each running call name maps to the code that refuses newcomers, and SetConfigFilePath shares 166
// with SetStoreDir. Any other name, including lowercase "login", gets 55, so the match is
// case-sensitive.
TEST(ApiResponse, RunningCallRefusals) {
    struct {
        const char* running;
        std::int64_t code;
    } cases[] = {{"Login", 161},
                 {"Logout", 162},
                 {"StartVPN", 163},
                 {"StopVPN", 164},
                 {"LoadVPN", 165},
                 {"SetStoreDir", 166},
                 {"SetConfigFilePath", 166},
                 {"SetTimeout", 167},
                 {"ModifyPassword", 168},
                 {"SetRegionPreference", 55},
                 {"login", 55}};
    for (const auto& c : cases) {
        EXPECT_EQ(runningApiCode(c.running), c.code) << c.running;
        EXPECT_EQ(generateApiResponseByRunningApi(c.running), generateApiResponseByCode(c.code));
    }
    EXPECT_NE(generateApiResponseByRunningApi("SetConfigFilePath")
                  .find("API(SetStoreDIr) is Running, Try Again Later"),
              std::string::npos);
}

// toJson writes compact JSON with no spaces and the fields in declaration order. fromJson returns
// nullopt when a field has the wrong type.
TEST(TunnelStatistic, RoundTripsThroughCompactJson) {
    tunnelStatistic record{1.5, 0, 0, 100, 2048, 4096};
    EXPECT_EQ(
        record.toJson(),
        R"({"inBandRtt":1.5,"outBandRtt":0,"inBandLoss":0,"outBandLoss":100,"rxBytes":2048,"txBytes":4096})");
    EXPECT_EQ(tunnelStatistic::fromJson(record.toJson()), record);
    EXPECT_EQ(tunnelStatistic::fromJson(R"({"inBandLoss":"x"})"), std::nullopt);
}
