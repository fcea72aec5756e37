/*
 * Tests the agent's outer state machine: the shape of the transition table, the refusal code for
 * each state and event, and whole runs of the desktop and extension agents against fake
 * controller, loopback link and data plane objects. On connect, DesktopPath's controller hooks
 * fire LoginSuccess. On a DNS configuration, they fill the tunnel and user records, publish the
 * tunnel info and fire LoadVPNSuccess. Each hook answers 200 on the code channel only while its
 * own API is running. toInit walks the agent from UnInit through WaitForConfig to Init. Every
 * operation answers with JSON holding a code, and each state refuses out-of-order operations with
 * its own code.
 */
#include <gtest/gtest.h>

#include "agent_fakes.h"
#include "mirel/agent/outer_machine.h"
#include "test_helpers.h"

namespace mirel {
namespace {

using testing::codeOf;
using testing::controllerViews;
using testing::FakeAgent;

// The seven rows run from UnInit to Broken in a fixed order, with 5, 3, 4, 7, 10, 7 and 5 events
// respectively.
TEST(OuterTable, HasSevenRowsInTheirOrder) {
    const auto& table = outerTransitions();
    ASSERT_EQ(table.size(), 7u);
    const char* from[] = {"UnInit",    "WaitForConfig", "Init",  "Bind",
                          "VPNConfig", "Tunnel",        "Broken"};
    const std::size_t sizes[] = {5, 3, 4, 7, 10, 7, 5};
    for (std::size_t k = 0; k < 7; ++k) {
        EXPECT_EQ(table[k].from, std::string("OuterState(") + from[k] + ")");
        EXPECT_EQ(table[k].event.size(), sizes[k]) << from[k];
    }
    EXPECT_EQ(table[0].action[0], "CommonAction(DoNothing)");
    EXPECT_EQ(table[4].action[0], "OuterAction(SetDnsAndRoute)");
}

struct refusal {
    const char* state;
    const char* event;
    std::int64_t code;
};

// 151 answers either store event, 152 a repeated config path and 153 a repeated login in each
// state past their step. UnInit answers 155, and WaitForConfig answers 156 to a login. Otherwise
// Init gives 157, Bind 158, VPNConfig 159 and Tunnel 160, except 154 for a second start in Tunnel;
// Broken answers 170 to everything listed.
TEST(OuterTable, RefusalCodesPerState) {
    const refusal cases[] = {
        {"UnInit", "TrySetConfigPath", 155},
        {"UnInit", "TryLogin", 155},
        {"WaitForConfig", "TrySetMainStore", 151},
        {"WaitForConfig", "TrySetExtensionStore", 151},
        {"WaitForConfig", "TryLogin", 156},
        {"Init", "TrySetMainStore", 151},
        {"Init", "TrySetConfigPath", 152},
        {"Init", "TryLoadVPN", 157},
        {"Init", "TryLogout", 157},
        {"Bind", "TryLogin", 153},
        {"Bind", "TrySetExtensionStore", 151},
        {"Bind", "TrySetConfigPath", 152},
        {"Bind", "TryStartVPN", 158},
        {"Bind", "TryStopVPN", 158},
        {"VPNConfig", "TryLogin", 153},
        {"VPNConfig", "TrySetMainStore", 151},
        {"VPNConfig", "TrySetConfigPath", 152},
        {"VPNConfig", "TryStopVPN", 159},
        {"VPNConfig", "LoadVPNSuccess", 159},
        {"Tunnel", "TryLogin", 153},
        {"Tunnel", "TryStartVPN", 154},
        {"Tunnel", "TrySetMainStore", 151},
        {"Tunnel", "TrySetConfigPath", 152},
        {"Tunnel", "TryLogout", 160},
        {"Tunnel", "TryLoadVPN", 160},
        {"Broken", "TryLoadVPN", 170},
        {"Broken", "TrySetMainStore", 170},
        {"Broken", "TryLogout", 170},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outerRefusalCode(std::string("OuterState(") + c.state + ")",
                                   std::string("OuterEvent(") + c.event + ")"),
                  c.code)
            << c.state << " " << c.event;
    }
}

// Drives the desktop program's agent along its whole path with the fakes.
class DesktopPath : public ::testing::Test {
  protected:
    void SetUp() override {
        f.controller->onConnect = [](controllerViews& a) {
            a.outerEvents.triggerOuter("OuterEvent(LoginSuccess)", {});
            // The 200 is put only while Login is the running API, so a connect outside a login
            // answers nothing.
            if (a.results.compareRunningApi("Login"))
                a.results.codeChannel().put(200);
        };
        f.controller->onDnsConfig = [](controllerViews& a) {
            a.records.updateTunInfo([](tunnelInfo& t) {
                t.ServerIp = "10.1.2.3";
                t.ServerPort = "5555";
                t.TunnelIp = "172.16.0.9/32";
                t.RouteEntries = std::vector<std::string>{"10.0.0.0/8"};
            });
            a.records.updateUserInfo([](userInfoGroup& u) {
                u.bandwidth = 12.5f;
                u.dnsConfig = {"10.0.0.53"};
                u.recoverDnsConfig = {"192.168.1.1"};
            });
            a.publishTunnelInfo();
            a.outerEvents.triggerOuter("OuterEvent(LoadVPNSuccess)", {});
            if (a.results.compareRunningApi("LoadVPN"))
                a.results.codeChannel().put(200);
        };
    }
    mirelAgent& agent() { return *f.agent; }
    // Each step is asserted, so a failure stops the test before later steps run from the wrong
    // state.
    void toInit() {
        ASSERT_EQ(codeOf(agent().SetStoreDir(dir.path(), true, 0)), 200);
        ASSERT_EQ(codeOf(agent().SetConfigFilePath(
                      dir.write("config.json", testing::kMinimalConfig), "device-1")),
                  200);
        ASSERT_EQ(agent().outerState(), "OuterState(Init)");
    }

    testing::TempDir dir;
    FakeAgent f;
};

TEST_F(DesktopPath, RefusesEachOperationUntilItsStepIsDone) {
    // Before any store directory exists, both operations get the UnInit code 155.
    EXPECT_EQ(codeOf(agent().SetConfigFilePath("/nonexistent", "device-1")), 155);
    EXPECT_EQ(codeOf(agent().Login("u", "p", "i")), 155);
    ASSERT_EQ(codeOf(agent().SetStoreDir(dir.path(), true, 0)), 200);
    EXPECT_EQ(agent().outerState(), "OuterState(WaitForConfig)");
    EXPECT_EQ(codeOf(agent().SetStoreDir(dir.path(), true, 0)), 151);
    EXPECT_EQ(codeOf(agent().Login("u", "p", "i")), 156);
    ASSERT_EQ(
        codeOf(agent().SetConfigFilePath(dir.write("c.json", testing::kMinimalConfig), "device-1")),
        200);
    // The same file again, now in Init, is refused with 152.
    EXPECT_EQ(codeOf(agent().SetConfigFilePath(dir.path() + "/c.json", "device-1")), 152);
    EXPECT_EQ(codeOf(agent().LoadVPN()), 157);
    EXPECT_EQ(codeOf(agent().Logout()), 157);
}

TEST_F(DesktopPath, WalksFromLoginToTunnelAndBroken) {
    toInit();
    // A login in Init connects, and the connect hook fires LoginSuccess, which leads to Bind and
    // stores the instance id as cloudBoxId.
    ASSERT_EQ(codeOf(agent().Login("alice", "secret", "inst-1")), 200);
    EXPECT_EQ(agent().outerState(), "OuterState(Bind)");
    EXPECT_EQ(agent().records().userInfo().cloudBoxId, "inst-1");
    EXPECT_EQ(codeOf(agent().Login("alice", "secret", "inst-1")), 153);
    EXPECT_EQ(codeOf(agent().StopVPN()), 158);

    // The reply's "extra" carries the tunnel and user values written by the DNS hook;
    // excludeRouteEntries is absent because the hook never sets it.
    const std::string loaded = agent().LoadVPN();
    EXPECT_EQ(agent().outerState(), "OuterState(VPNConfig)");
    const auto json = nlohmann::json::parse(loaded);
    EXPECT_EQ(json["code"], 200);
    const auto& extra = json["extra"];
    EXPECT_EQ(extra["serverIp"], "10.1.2.3");
    EXPECT_EQ(extra["serverPort"], "5555");
    EXPECT_EQ(extra["tunnelIp"], "172.16.0.9/32");
    EXPECT_EQ(extra["routeEntries"], nlohmann::json::array({"10.0.0.0/8"}));
    EXPECT_EQ(extra["localPort"], 27428);
    EXPECT_EQ(extra["bandwidth"], 12.5);
    EXPECT_EQ(extra["dnsAddress"], nlohmann::json::array({"10.0.0.53"}));
    EXPECT_EQ(extra["recoverDnsAddress"], nlohmann::json::array({"192.168.1.1"}));
    EXPECT_FALSE(extra.contains("excludeRouteEntries"));

    // A second load runs again; the inner success event is refused in VPNConfig.
    EXPECT_EQ(codeOf(agent().LoadVPN()), 200);
    // A store directory in VPNConfig is refused with 151.
    EXPECT_EQ(codeOf(agent().SetStoreDir(dir.path(), true, 0)), 151);

    // The extension's start report arrives over the link.
    EXPECT_EQ(codeOf(agent().triggerOuter("OuterEvent(StartVPNSuccess)")), 200);
    EXPECT_EQ(agent().outerState(), "OuterState(Tunnel)");
    EXPECT_EQ(codeOf(agent().Logout()), 160);
    EXPECT_EQ(codeOf(agent().Login("alice", "secret", "inst-1")), 153);

    // The controller connection breaks while the tunnel is up.
    agent().triggerOuter("OuterEvent(LogoutSuccess)");
    EXPECT_EQ(agent().outerState(), "OuterState(Broken)");
    EXPECT_EQ(codeOf(agent().LoadVPN()), 170);
    EXPECT_EQ(codeOf(agent().Logout()), 170);
    // A login from Broken returns the agent to Tunnel, not to Bind.
    ASSERT_EQ(codeOf(agent().Login("alice", "secret", "inst-1")), 200);
    EXPECT_EQ(agent().outerState(), "OuterState(Tunnel)");
    // StopVPNSuccess takes the agent from Tunnel back to VPNConfig.
    agent().triggerOuter("OuterEvent(StopVPNSuccess)");
    EXPECT_EQ(agent().outerState(), "OuterState(VPNConfig)");
}

// The tunnel carries the controller's routes and nothing else: pushed DNS
// servers that those routes leave out are asked over the normal network, so
// neither the reply's routes nor the helper's tunnel parameters gain a route
// for them, whether they are private or public addresses.
TEST_F(DesktopPath, DnsServersOutsideThePushedRoutesAddNoRoute) {
    toInit();
    ASSERT_EQ(codeOf(agent().Login("alice", "secret", "inst-1")), 200);
    const std::vector<std::string> pushed{"10.199.60.0/24", "192.168.7.0/24"};
    // The hook is replaced after the login, so only this LoadVPN uses the pushed routes; it puts
    // 200 without checking the running API.
    f.controller->onDnsConfig = [&pushed](controllerViews& a) {
        a.records.updateTunInfo([&pushed](tunnelInfo& t) {
            t.ServerIp = "10.1.2.3";
            t.RouteEntries = pushed;
        });
        a.records.updateUserInfo([](userInfoGroup& u) {
            u.dnsConfig = {"10.199.60.53", "10.8.0.53", "8.8.8.8", "8.8.4.4"};
        });
        a.publishTunnelInfo();
        a.outerEvents.triggerOuter("OuterEvent(LoadVPNSuccess)", {});
        a.results.codeChannel().put(200);
    };
    const auto loaded = nlohmann::json::parse(agent().LoadVPN());
    ASSERT_EQ(loaded["code"], 200) << loaded.dump();
    EXPECT_EQ(loaded["extra"]["routeEntries"], nlohmann::json(pushed));
    EXPECT_EQ(loaded["extra"]["dnsAddress"],
              nlohmann::json::array({"10.199.60.53", "10.8.0.53", "8.8.8.8", "8.8.4.4"}));
    ASSERT_FALSE(f.loopback->sentTunnel().empty());
    // The last tunnel parameters sent over the link carry the pushed routes unchanged.
    EXPECT_EQ(f.loopback->sentTunnel().back().RouteEntries, pushed);
}

TEST_F(DesktopPath, LogoutWaitsForTheReplyThenEndsTheConnection) {
    toInit();
    ASSERT_EQ(codeOf(agent().Login("alice", "secret", "inst-1")), 200);
    f.controller->logoutReply = true;
    // With a reply, logout answers 200, the controller sees one Failed event, the agent returns to
    // Init and the API slot is freed.
    EXPECT_EQ(codeOf(agent().Logout()), 200);
    EXPECT_EQ(f.controller->count("InnerEvent(Failed)"), 1);
    EXPECT_EQ(agent().outerState(), "OuterState(Init)");
    EXPECT_TRUE(agent().channels().compareRunningApi("Empty"));
    // A logout fails nothing when the controller never answers.
    ASSERT_EQ(codeOf(agent().Login("alice", "secret", "inst-1")), 200);
    f.controller->logoutReply = false;
    f.controller->sendError = "broken pipe";
    // With no reply and a failing send, logout still answers 200 and reaches Init.
    EXPECT_EQ(codeOf(agent().Logout()), 200);
    EXPECT_EQ(agent().outerState(), "OuterState(Init)");
}

TEST_F(DesktopPath, PasswordChangeCodes) {
    toInit();
    ASSERT_EQ(codeOf(agent().Login("alice", "secret", "inst-1")), 200);
    // A reply that arrives while the request is still being sent is not lost.
    f.controller->passwordReply = 465;
    // The controller's code 465 is passed through as the answer, and the request carries the user
    // name followed by the old and new passwords.
    EXPECT_EQ(codeOf(agent().ModifyPassword("old", "new")), 465);
    EXPECT_EQ(f.controller->passwordRequest(), (std::vector<std::string>{"alice", "old", "new"}));
    f.controller->passwordReply.reset();
    // With no reply the answer is 54, and with a failing send it is 51.
    EXPECT_EQ(codeOf(agent().ModifyPassword("old", "new")), 54);
    f.controller->sendError = "no connection";
    EXPECT_EQ(codeOf(agent().ModifyPassword("old", "new")), 51);
}

TEST_F(DesktopPath, StaleCodesNeverAnswerTheNextCall) {
    toInit();
    // A code nobody waits for (a configuration failure after the load ended).
    EXPECT_FALSE(agent().channels().codeChannel().put(461));
    ASSERT_EQ(codeOf(agent().Login("alice", "secret", "inst-1")), 200);
    EXPECT_FALSE(agent().channels().codeChannel().put(562));
    f.controller->passwordReply = 200;
    EXPECT_EQ(codeOf(agent().ModifyPassword("old", "new")), 200);
}

TEST_F(DesktopPath, FailureInsideAnOperationAnswers55AndFreesTheSlot) {
    f.loopback->throwOnListen = true;
    // An exception inside the operation answers 55, frees the API slot and leaves the state at
    // UnInit, so the retry succeeds.
    EXPECT_EQ(codeOf(agent().SetStoreDir(dir.path(), true, 0)), 55);
    EXPECT_TRUE(agent().channels().compareRunningApi("Empty"));
    EXPECT_EQ(agent().outerState(), "OuterState(UnInit)");
    f.loopback->throwOnListen = false;
    EXPECT_EQ(codeOf(agent().SetStoreDir(dir.path(), true, 0)), 200);
}

TEST_F(DesktopPath, FailedStoreDirectoryCanBeRetried) {
    // The missing subdirectory fails with 100 and the state stays UnInit, though the agent log
    // path under it has already been recorded.
    EXPECT_EQ(codeOf(agent().SetStoreDir(dir.path() + "/missing", true, 0)), 100);
    EXPECT_EQ(agent().outerState(), "OuterState(UnInit)");
    EXPECT_EQ(agent().records().logInfo().sdkLogFilePath, dir.path() + "/missing/agent.log");
    EXPECT_EQ(codeOf(agent().SetStoreDir(dir.path(), true, 0)), 200);
    EXPECT_EQ(agent().records().logInfo().appLogFilePath, dir.path() + "/app.log");
}

TEST_F(DesktopPath, LoadedTunnelParametersGoToTheLink) {
    toInit();
    ASSERT_EQ(codeOf(agent().Login("alice", "secret", "inst-1")), 200);
    // LoadVPN sends exactly one tunnel frame, and a second LoadVPN's reply includes a linkToken.
    ASSERT_EQ(codeOf(agent().LoadVPN()), 200);
    const auto sent = f.loopback->sentTunnel();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ServerIp, "10.1.2.3");
    EXPECT_EQ(sent[0].TunnelIp, "172.16.0.9/32");
    EXPECT_EQ(nlohmann::json::parse(agent().LoadVPN())["extra"]["linkToken"], "link-token-1");
}

TEST_F(DesktopPath, ActionWithWrongArgumentsFailsWithItsName) {
    ASSERT_EQ(codeOf(agent().SetStoreDir(dir.path(), true, 0)), 200);
    // Fired directly, outside any guarded operation, the failure reaches the caller.
    try {
        // A single argument makes the SetConfigFilePath action throw a runtime_error naming it,
        // and the state stays WaitForConfig.
        agent().triggerOuter("OuterEvent(TrySetConfigPath)", {std::string("only one")});
        ADD_FAILURE() << "no failure raised";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "OuterAction(SetConfigFilePath) occur an unexpected error");
    }
    EXPECT_EQ(agent().outerState(), "OuterState(WaitForConfig)");
}

TEST_F(DesktopPath, RedirectReplacesControllerAndCloudSettings) {
    toInit();
    ASSERT_EQ(codeOf(agent().Login("alice", "secret", "inst-1")), 200);
    redirectInfo redirect;
    redirect.controllerDomain = "ctl2.example";
    redirect.controllerPort = 8443;
    redirect.kestoBucket = "bucket2";
    redirect.kestoEndpoint = "kesto2.example";
    redirect.lumoProject = "proj2";
    redirect.lumoEndpoint = "lumo2.example";
    // modifyRegion replaces the controller address and both cloud settings, closes the controller
    // connection once and later sees one Redirect event.
    agent().modifyRegion(redirect);
    EXPECT_EQ(agent().records().networkInfo().ip, "ctl2.example");
    EXPECT_EQ(agent().records().networkInfo().port, "8443");
    EXPECT_EQ(agent().records().userInfo().cloudBoxId, "inst-1");  // empty suggestion keeps it
    EXPECT_EQ(agent().kestoClient().basicInfo().bucketName, "bucket2");
    EXPECT_EQ(agent().kestoClient().basicInfo().endpoint, "kesto2.example");
    EXPECT_EQ(agent().lumoClient().info().projectName, "proj2");
    EXPECT_EQ(agent().lumoClient().info().endpoint, "lumo2.example");
    EXPECT_EQ(f.controller->closed.load(), 1);
    EXPECT_TRUE(
        testing::eventually([&] { return f.controller->count("InnerEvent(Redirect)") == 1; }));
    redirect.suggestedMirelId = "inst-9";
    // A non-empty suggested id replaces cloudBoxId.
    agent().modifyRegion(redirect);
    EXPECT_EQ(agent().records().userInfo().cloudBoxId, "inst-9");
}

// The extension's agent: store directory, start and stop.
class ExtensionPath : public ::testing::Test {
  protected:
    mirelAgent& agent() { return *f.agent; }
    testing::TempDir dir;
    FakeAgent f;
};

TEST_F(ExtensionPath, StartAndStopReportToTheDesktopAgent) {
    // With false and a port, SetStoreDir connects the link to that port and puts the agent
    // straight into VPNConfig, where StopVPN is refused with 159.
    ASSERT_EQ(codeOf(agent().SetStoreDir(dir.path(), false, 42819)), 200);
    EXPECT_EQ(f.loopback->connectedPort.load(), 42819);
    EXPECT_EQ(agent().outerState(), "OuterState(VPNConfig)");
    EXPECT_EQ(codeOf(agent().StopVPN()), 159);

    // StartVPN hands descriptor 7 to the data plane and moves the agent to Tunnel, and a second
    // start answers 154.
    ASSERT_EQ(codeOf(agent().StartVPN(7)), 200);
    EXPECT_EQ(f.dataPlane->lastFd(), 7);
    EXPECT_EQ(agent().outerState(), "OuterState(Tunnel)");
    EXPECT_EQ(codeOf(agent().StartVPN(7)), 154);
    ASSERT_EQ(codeOf(agent().StopVPN()), 200);
    EXPECT_FALSE(f.dataPlane->running());
    EXPECT_EQ(agent().outerState(), "OuterState(VPNConfig)");

    // Start and stop each send one type-1 frame that names the outer event for the desktop agent.
    const auto frames = f.loopback->frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0],
              std::make_pair(std::uint8_t{1}, std::string("OuterEvent(StartVPNSuccess)")));
    EXPECT_EQ(frames[1],
              std::make_pair(std::uint8_t{1}, std::string("OuterEvent(StopVPNSuccess)")));
}

TEST_F(ExtensionPath, FailedStartReportsTheServer) {
    ASSERT_EQ(codeOf(agent().SetStoreDir(dir.path(), false, 42819)), 200);
    agent().records().updateTunInfo([](tunnelInfo& t) { t.ServerIp = "10.9.9.9"; });
    f.dataPlane->startCode = 56;
    // The data plane's 56 is the answer, the state stays VPNConfig, and one type-4 frame carries
    // the server IP.
    EXPECT_EQ(codeOf(agent().StartVPN(7)), 56);
    EXPECT_EQ(agent().outerState(), "OuterState(VPNConfig)");
    const auto frames = f.loopback->frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], std::make_pair(std::uint8_t{4}, std::string("10.9.9.9")));
}

TEST_F(ExtensionPath, StoreUpdateInTunnelLeavesOneDevice) {
    ASSERT_EQ(codeOf(agent().SetStoreDir(dir.path(), false, 42819)), 200);
    ASSERT_EQ(codeOf(agent().StartVPN(7)), 200);
    // A store update in Tunnel stops the data plane and returns the agent to VPNConfig, and the
    // next start still reports one device.
    ASSERT_EQ(codeOf(agent().SetStoreDir(dir.path(), false, 42819)), 200);
    EXPECT_EQ(agent().outerState(), "OuterState(VPNConfig)");
    EXPECT_FALSE(f.dataPlane->running());
    ASSERT_EQ(codeOf(agent().StartVPN(8)), 200);
    EXPECT_EQ(f.dataPlane->maxDevices(), 1);
}

TEST_F(ExtensionPath, PortOutOfRangeStillAnswers200WithoutAConnection) {
    for (const std::int64_t port :
         {std::int64_t{-1}, std::int64_t{65536}, std::int64_t{(1LL << 32) + 42819}}) {
        ASSERT_EQ(codeOf(agent().SetStoreDir(dir.path(), false, port)), 200) << port;
        EXPECT_EQ(f.loopback->connectedPort.load(), 0) << port;
    }
}

TEST_F(ExtensionPath, ReceivedTunnelInfoKeepsExcludedRoutesAndRekeysUnderTheLock) {
    agent().records().updateTunInfo(
        [](tunnelInfo& t) { t.ExcludeRouteEntries = std::vector<std::string>{"192.168.0.0/16"}; });
    tunnelInfo received;
    received.ServerIp = "10.2.2.2";
    received.TunnelKeyIndex = 7;
    received.TunnelKeys[7] = "key-7";
    received.ExcludeRouteEntries = std::vector<std::string>{"10.0.0.0/8"};
    // The received server and keys replace the local ones, the local excluded routes are kept, and
    // the data plane is rekeyed with index 7.
    agent().linkHost().takeTunnelInfo(received);
    const tunnelInfo now = agent().records().tunInfo();
    EXPECT_EQ(now.ServerIp, "10.2.2.2");
    EXPECT_EQ(now.TunnelKeys[7], "key-7");
    EXPECT_EQ(now.ExcludeRouteEntries, std::vector<std::string>{"192.168.0.0/16"});
    EXPECT_EQ(f.dataPlane->keyed(), std::vector<int>{7});
}

}  // namespace
}  // namespace mirel
