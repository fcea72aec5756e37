// Decoding of the controller's records, the legality tests, the key-string
// rule and the validation of routes and DNS lists.
#include <gtest/gtest.h>

#include "mirel/controller/controller_records.h"
#include "mirel/controller/inner_machine.h"
#include "tests/support/log_capture.h"

namespace mirel {
namespace {

// Keys match regardless of case ("ACTION", "askeyid" and "asKeySecret" all fill their fields), an
// explicit null leaves an optional record unset, and an unknown key is ignored. Index -1 shows
// that signed values survive decoding.
TEST(ControllerRecords, DecodeMatchesKeysIgnoringCaseAndFailsOnWrongTypes) {
    std::string error;
    const auto content = responseContent::decode(
        R"({"ACTION":"GetStsInfoResponse","code":200,"StsInfo":{"askeyid":"id","asKeySecret":"s"},
            "redirectInfo":null,"unknown":[1,2],"cipherSpecList":[{"cipherSpec":[{"encKey":"k","index":-1}]}]})",
        error);
    ASSERT_TRUE(content) << error;
    EXPECT_EQ(content->Action, "GetStsInfoResponse");
    ASSERT_TRUE(content->StsInfo);
    EXPECT_EQ(content->StsInfo->AsKeyId, "id");
    EXPECT_FALSE(content->RedirectInfo);
    EXPECT_EQ(content->CipherSpecList.at(0).CipherSpec.at(0).Index, -1);

    // Each input has a field of the wrong JSON type or is not an object at all. decode must return
    // nothing and fill in the error text, so one bad field rejects the whole record.
    for (const char* bad : {R"({"code":"200"})", R"({"stsInfo":[1]})", R"({"cipherSpecList":[3]})",
                            R"({"configValue":{"dns":{"dnsAddress":5}}})", "not json", "[1]"}) {
        std::string why;
        EXPECT_FALSE(responseContent::decode(bad, why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
    std::string why;
    // The request decoder also refuses a negative id, and an object where a list is expected.
    EXPECT_FALSE(serverRequestContent::decode(R"({"zantivpnConfig":[{"zantivpnId":-1}]})", why));
    EXPECT_FALSE(serverRequestContent::decode(R"({"pushRouteEntries":{"subnet":"x"}})", why));
}

// The cases fit slot = index mod 255 plus one for non-negative indices: 254 gives 255, 255 wraps
// to 1, and 509 gives 254 + 1 = 255. Index -1 maps to slot 0.
TEST(ControllerRecords, KeySlotsFollowTheIndexRule) {
    const std::pair<std::int64_t, int> cases[] = {{0, 1},     {254, 255}, {255, 1},
                                                  {509, 255}, {-1, 0},    {1, 2}};
    for (const auto& [index, slot] : cases) EXPECT_EQ(keySlot(index), slot) << index;
}

TEST(ControllerRecords, KeyStringAppendsTheReversedKeyAsCharacters) {
    // A 16-character key becomes 32 characters: the key followed by its reverse.
    EXPECT_EQ(keyString("0123456789abcdef"), "0123456789abcdeffedcba9876543210");
    std::string raw = "0123456789abcde";
    // The last byte is above 0x7F. The first half keeps it as one raw byte, but the reversed half
    // carries it as a character and so writes two UTF-8 bytes. The result is 16 + 2 + 15 = 33
    // bytes.
    raw += static_cast<char>(0xE9);
    const std::string expected = raw + "\xC3\xA9" + "edcba9876543210";
    EXPECT_EQ(keyString(raw), expected);
    EXPECT_EQ(keyString(raw).size(), 33u);
}

TEST(ControllerRecords, CipherListsAreAppliedOnlyWhenLegal) {
    std::vector<cipherSpecSet> list(1);
    // Five specs with 16-character keys. By the slot rule above their indices map to slots 1, 255,
    // 0, 1 and 255, so none reaches slot 7.
    for (std::int64_t index : {0, 254, -1, 255, 509})
        list[0].CipherSpec.push_back({"abcdefghijklmnop", "", index});
    EXPECT_TRUE(cipherSpecListLegal(list));
    tunnelInfo tunnel;
    tunnel.TunnelKeys[7] = "kept";
    applyCipherSpecs(tunnel, list);
    // The test expects TunnelKeyIndex 0 and slot 0 holding the expanded key string. Slot 7 is
    // reached by no spec and keeps its old value.
    EXPECT_EQ(tunnel.TunnelKeyIndex, 0);
    EXPECT_EQ(tunnel.TunnelKeys[0], keyString("abcdefghijklmnop"));
    EXPECT_EQ(tunnel.TunnelKeys[7], "kept");

    // Four specs, six specs, a 3-character key and an empty list each make the list illegal, while
    // the unchanged five-spec list above is legal.
    auto four = list;
    four[0].CipherSpec.pop_back();
    auto six = list;
    six[0].CipherSpec.push_back(list[0].CipherSpec[0]);
    auto shortKey = list;
    shortKey[0].CipherSpec[4].EncKey = "abc";
    for (const auto* bad : {&four, &six, &shortKey}) EXPECT_FALSE(cipherSpecListLegal(*bad));
    EXPECT_FALSE(cipherSpecListLegal({}));

    // The same legal list passes the response check under PullCipherSpecResponse and fails it
    // under another action.
    responseContent response;
    response.Action = "PullCipherSpecResponse";
    response.CipherSpecList = list;
    EXPECT_TRUE(checkServerResponseLegality(response));
    response.Action = "Other";
    EXPECT_FALSE(checkServerResponseLegality(response));
}

TEST(ControllerRecords, TunnelConfigurationLegality) {
    serverRequestContent request;
    request.Action = "SetZantiVpnConfigRequest";
    // With the tunnel action but no entries the request is refused; one good entry below makes it
    // legal.
    EXPECT_FALSE(checkServerRequestLegality(request));
    zantivpnConfigEntry good{1,           "udp",   "wireguard",       "", "10.0.0.2", "",
                             "192.0.2.1", "51820", "0123456789abcdef"};
    request.ZantivpnConfig = {good};
    EXPECT_TRUE(checkServerRequestLegality(request));
    struct Case {
        const char* name;
        void (*change)(zantivpnConfigEntry&);
    };
    const Case cases[] = {
        {"encap case", [](zantivpnConfigEntry& e) { e.EncapType = "UDP"; }},
        {"encrypt", [](zantivpnConfigEntry& e) { e.EncryptType = "aes"; }},
        {"key 15", [](zantivpnConfigEntry& e) { e.Key.pop_back(); }},
        {"destIp name", [](zantivpnConfigEntry& e) { e.DestIp = "gw.example"; }},
        {"destIp empty", [](zantivpnConfigEntry& e) { e.DestIp.clear(); }},
        {"sourceIp v6", [](zantivpnConfigEntry& e) { e.SourceIp = "fd00::2"; }},
        {"sourceIp prefix", [](zantivpnConfigEntry& e) { e.SourceIp = "10.0.0.2/32"; }},
        {"destIp mapped", [](zantivpnConfigEntry& e) { e.DestIp = "::ffff:192.0.2.1"; }},
        {"destIp v6", [](zantivpnConfigEntry& e) { e.DestIp = "2001:db8::1"; }},
        {"destIp multicast", [](zantivpnConfigEntry& e) { e.DestIp = "224.0.0.1"; }},
        {"destIp this network", [](zantivpnConfigEntry& e) { e.DestIp = "0.0.0.0"; }},
        {"destIp broadcast", [](zantivpnConfigEntry& e) { e.DestIp = "255.255.255.255"; }},
        {"sourceIp loopback", [](zantivpnConfigEntry& e) { e.SourceIp = "127.0.0.2"; }},
        {"sourceIp multicast", [](zantivpnConfigEntry& e) { e.SourceIp = "224.0.0.5"; }},
        {"sourceIp reserved", [](zantivpnConfigEntry& e) { e.SourceIp = "240.0.0.1"; }},
        {"sourceIp zero", [](zantivpnConfigEntry& e) { e.SourceIp = "0.0.0.0"; }},
        {"sourceIp the server's", [](zantivpnConfigEntry& e) { e.SourceIp = e.DestIp; }},
        {"destIp the tunnel's", [](zantivpnConfigEntry& e) { e.DestIp = e.SourceIp; }},
        {"sourceIp with length 0", [](zantivpnConfigEntry& e) { e.SourceIp = "10.0.0.2/0"; }},
        {"dport zero", [](zantivpnConfigEntry& e) { e.Dport = "0"; }},
        {"dport big", [](zantivpnConfigEntry& e) { e.Dport = "65536"; }},
        {"dport sign", [](zantivpnConfigEntry& e) { e.Dport = "+80"; }},
        {"dport empty", [](zantivpnConfigEntry& e) { e.Dport.clear(); }},
    };
    // Every entry is checked, so a bad first entry fails the request even with a valid second one.
    for (const auto& c : cases) {
        auto entry = good;
        c.change(entry);
        request.ZantivpnConfig = {entry, good};  // a valid second entry does not help
        EXPECT_FALSE(checkServerRequestLegality(request)) << c.name;
    }
    // A tunnel list under a different action does not make that request legal.
    request.Action = "ConfigRouteEntriesRequest";
    request.ZantivpnConfig = {good};
    EXPECT_FALSE(checkServerRequestLegality(request));
    // An address with a length of its own names the one length it is set with.
    auto withLength = good;
    withLength.SourceIp = "10.0.0.2/0";
    // The problem text names the field, quotes the value as given and states the reason; it is
    // compared as a whole string.
    EXPECT_EQ(
        tunnelConfigProblem(withLength),
        "sourceIp \"10.0.0.2/0\" cannot be the tunnel address: not a dotted IPv4 address (the "
        "tunnel address is set with prefix length 32)");
    // A source equal to the destination is refused, and the text explains why the address cannot
    // be used.
    auto same = good;
    same.SourceIp = same.DestIp;
    EXPECT_EQ(tunnelConfigProblem(same),
              "sourceIp \"192.0.2.1\" cannot be the tunnel address: 192.0.2.1 is the access "
              "server's own address: on the tunnel device it would make the server local, and no "
              "datagram would leave for it");
}

TEST(ControllerRecords, RoutesAndDnsListsKeepOnlyValidEntries) {
    // Comma-separated text across several entries is split and flattened in order, and
    // kInBandProbeRoute is appended last, also for an empty push.
    EXPECT_EQ(routesFromPush({{"10.0.0.0/8,172.16.0.0/12"}, {"192.168.0.0/16"}}),
              (std::vector<std::string>{"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16",
                                        "169.254.201.201/32"}));
    EXPECT_EQ(routesFromPush({}), (std::vector<std::string>{"169.254.201.201/32"}));
    EXPECT_EQ(routesFromPush({{"10.0.0.0/33,,10.1.0.0/16, 10.2.0.0/16,host/8,10.3.0.0"}}),
              (std::vector<std::string>{"10.1.0.0/16", "169.254.201.201/32"}));
    // What the helper would refuse never reaches it: one such route would stop
    // the whole tunnel's start.
    {
        testing::LogCapture log;
        EXPECT_EQ(routesFromPush({{"224.0.0.0/4,10.0.0.0/8"},
                                  {"127.0.0.0/8,0.0.0.0/8,240.0.0.0/4,255.255.255.255/32"},
                                  {"10.1.0.0/08,10.2.0.0/008,0.0.0.0/0"},
                                  {std::string("1.2.3.4\0junk/8", 14)}}),
                  (std::vector<std::string>{"10.0.0.0/8", "0.0.0.0/0", "169.254.201.201/32"}));
        // Each refusal is logged at error level, with the route quoted and the range it falls in.
        EXPECT_NE(log.find("ERROR: ",
                           "Agent: route \"224.0.0.0/4\" from the controller left out "
                           "-- 224.0.0.0/4 lies in multicast 224.0.0.0/4, which no "
                           "tunnel carries"),
                  std::string::npos)
            << log.text();
        EXPECT_NE(log.text().find("10.1.0.0/08"), std::string::npos) << log.text();
        // The refused text shows whole, the NUL and what follows it too.
        EXPECT_NE(log.text().find("junk/8"), std::string::npos) << log.text();
    }
    // DNS lists accept IPv4 and IPv6 literals and skip empty pieces. A name, or an entry with a
    // trailing space, is dropped, which here leaves nothing.
    EXPECT_EQ(dnsListFrom("10.0.0.53,,fd00::53", "dnsAddress"),
              (std::vector<std::string>{"10.0.0.53", "fd00::53"}));
    EXPECT_EQ(dnsListFrom("dns.example,1.1.1.1 ", "dnsAddress"), std::vector<std::string>{});
    EXPECT_TRUE(dnsListFrom("", "dnsAddress").empty());
}

// The load's reply is the helper's start options, which it takes up to 1 MiB:
// entries beyond the bounds are left out with one line, whatever the push holds.
TEST(ControllerRecords, KeptListsStayWithinWhatTheHelperTakes) {
    testing::LogCapture log;
    std::string routes, servers;
    for (int i = 0; i < 10005; ++i)
        routes += "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".0/24,";
    // 300 servers, but only 250 distinct addresses. 256 are still kept, so repeated addresses are
    // not merged, and 300 - 256 = 44 are dropped.
    for (int i = 0; i < 300; ++i) servers += "10.8.0." + std::to_string(i % 250 + 1) + ",";
    const auto kept = routesFromPush({{routes}});
    // The probe route is appended after the capped list, hence one more than the cap.
    ASSERT_EQ(kept.size(), kMaxPushedRoutes + 1);
    EXPECT_EQ(kept[kMaxPushedRoutes - 1], "10.39.15.0/24");
    EXPECT_EQ(kept.back(), kInBandProbeRoute);
    EXPECT_EQ(dnsListFrom(servers, "dnsAddress").size(), kMaxDnsEntries);
    EXPECT_NE(
        log.find("ERROR: ",
                 "Agent: 5 route entries from the controller beyond the first 10000 left out"),
        std::string::npos)
        << log.text();
    EXPECT_NE(log.find("ERROR: ",
                       "Agent: 44 dnsAddress entries from the controller beyond the first 256 "
                       "left out"),
              std::string::npos)
        << log.text();
}

// Each row has a parallel to list for its event list: the position of Failed in event picks its
// target state in to. Every row after the first must carry Failed leading back to UnInit.
TEST(InnerMachine, TableHasThirteenRowsWithFailureRowsInEveryConnectedState) {
    const auto& table = innerTransitions();
    ASSERT_EQ(table.size(), 13u);
    EXPECT_EQ(table.front().from, "InnerState(UnInit)");
    EXPECT_EQ(table.back().from, "InnerState(RouteConfig)");
    EXPECT_EQ(table.back().event.back(), "InnerEvent(TryDnsConfig)");
    for (std::size_t k = 1; k < table.size(); ++k) {
        const auto& row = table[k];
        const auto failed = std::find(row.event.begin(), row.event.end(), "InnerEvent(Failed)");
        ASSERT_NE(failed, row.event.end()) << row.from;
        EXPECT_EQ(row.to[failed - row.event.begin()], "InnerState(UnInit)");
    }
}

}  // namespace
}  // namespace mirel
