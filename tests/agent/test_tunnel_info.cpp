/*
 * Tests tunnelInfo's JSON form. toJson writes compact JSON with the fields in a fixed order and
 * unset route lists as null. fromJson reads that text back to an equal value and refuses text with
 * the wrong shape.
 */
#include "mirel/model/tunnel_info.h"

#include <gtest/gtest.h>

using mirel::tunnelInfo;

TEST(TunnelInfo, CompactJsonInFieldOrderWithNullRoutes) {
    tunnelInfo info;
    info.ServerIp = "192.0.2.1";
    info.ServerPort = "4500";
    info.TunnelIp = "172.16.0.2/32";
    info.TunnelPort = "0";
    info.ZantivpnKey = "0123456789abcdef";
    info.ZantivpnId = 0x123456;
    info.TunnelKeyIndex = 3;
    // Only slot 3 is set, so slots 0 to 2 serialize as empty strings.
    info.TunnelKeys[3] = std::string(32, 'k');
    const std::string json = info.toJson();
    // rfind with start 0 can only match at the beginning, so this checks that the JSON starts with
    // this prefix.
    EXPECT_EQ(
        json.rfind(R"({"ServerIp":"192.0.2.1","ServerPort":"4500","RouteEntries":null,)"
                   R"("ExcludeRouteEntries":null,"TunnelIp":"172.16.0.2/32","TunnelPort":"0",)"
                   R"("ZantivpnKey":"0123456789abcdef","TunnelKeys":["","","",")",
                   0),
        0u)
        << json;
    // The id is written in decimal: 0x123456 is 1193046.
    EXPECT_NE(json.find(R"(],"ZantivpnId":1193046,"TunnelKeyIndex":3})"), std::string::npos);
    EXPECT_EQ(tunnelInfo::fromJson(json), info);
}

TEST(TunnelInfo, RejectsWrongKeyCountAndTypes) {
    std::string error;
    EXPECT_EQ(tunnelInfo::fromJson(R"({"TunnelKeys":["a"]})", &error), std::nullopt);
    // One key is the wrong count, and the error text names 256, the required count.
    EXPECT_NE(error.find("256"), std::string::npos);
    EXPECT_EQ(tunnelInfo::fromJson(R"({"TunnelKeyIndex":256})"), std::nullopt);
    // Ports are strings in this format, so a number is refused.
    EXPECT_EQ(tunnelInfo::fromJson(R"({"ServerPort":4500})"), std::nullopt);
    EXPECT_EQ(tunnelInfo::fromJson("not json"), std::nullopt);
    tunnelInfo routes;
    routes.RouteEntries = std::vector<std::string>{"10.0.0.0/8"};
    // Routes that are set round-trip as a list rather than null.
    EXPECT_EQ(tunnelInfo::fromJson(routes.toJson())->RouteEntries, routes.RouteEntries);
}
