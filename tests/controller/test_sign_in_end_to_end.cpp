// Sign-in and tunnel configuration through the public operations of an agent
// with the real controller link, against the controller simulator over TLS.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <future>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>

#include "mirel/base/unique_fd.h"
#include "mirel/controller/controller_records.h"
#include "tests/controller/sign_in_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"

namespace mirel::test {
namespace {

using nlohmann::json;
using sim::ControllerConversation;

class SignIn : public SignInFixture {};

// Signs in, loads the tunnel, takes a later route push, loads again and logs out, checking the
// states, the requests the simulator saw and what was published at each step.
TEST_F(SignIn, LoginThenLoadVPNAnswerTheTunnelParameters) {
    makeAgent();
    ASSERT_EQ(login(), 200);
    EXPECT_EQ(agent_->outerState(), "OuterState(Bind)");
    EXPECT_EQ(innerState(), "InnerState(stateSts)");
    // Login makes exactly these three requests, in this order, and answers only after the third.
    EXPECT_EQ(requestActions(*sim_),
              (std::vector<std::string>{"BindCloudBoxRequest", "ReportBoxVersionRequest",
                                        "GetStsInfoRequest"}));
    EXPECT_EQ(agent_->records().userInfo().cloudBoxId, "box-7");
    // Credentials reached both cloud holders.
    EXPECT_EQ(kesto_->basicInfo().id, "STS.id");
    EXPECT_EQ(kesto_->basicInfo().mirelId, "box-7");
    EXPECT_EQ(kesto_->basicInfo().sn, "device-0001");
    EXPECT_EQ(lumo_->info().token, "sts-token");
    // The credentials start the first cloud holder once per sign-in.
    EXPECT_EQ(kesto_->starts.load(), 1);

    const json load = json::parse(agent_->LoadVPN());
    ASSERT_EQ(load["code"], 200) << load.dump();
    const json& extra = load["extra"];
    EXPECT_EQ(extra["serverIp"], "127.0.0.1");
    EXPECT_EQ(extra["serverPort"], "51820");
    EXPECT_EQ(extra["tunnelIp"], "10.8.0.2/32");
    EXPECT_EQ(extra["routeEntries"],
              json({"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.201.201/32"}));
    EXPECT_EQ(extra["dnsAddress"], json({"10.8.0.53", "10.8.0.54"}));
    EXPECT_EQ(extra["recoverDnsAddress"], json({"192.168.1.1"}));
    EXPECT_DOUBLE_EQ(extra["bandwidth"].get<double>(), 2.5);
    EXPECT_EQ(agent_->outerState(), "OuterState(VPNConfig)");
    EXPECT_EQ(innerState(), "InnerState(RouteConfig)");

    const auto actions = requestActions(*sim_);
    // The three sign-in requests come first, so the load's own three requests start at index 3.
    ASSERT_EQ(actions.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(actions.begin() + 3, actions.end()),
              (std::vector<std::string>{"GetClientConfigRequest", "GetAccessServersRequest",
                                        "ConnectVPNServerRequest"}));
    // The probe result of the one access server went to the controller.
    const auto connect = sim_->waitForMessage(
        [](const sim::SimMessage& m) {
            return ControllerConversation::actionOf(m) == "ConnectVPNServerRequest";
        },
        1s);
    ASSERT_TRUE(connect);
    EXPECT_TRUE(json::parse(connect->body)["probeResult"].contains("127.0.0.1"));

    // Every push was answered with its own sequence number, in order.
    ASSERT_TRUE(sim_->waitForMessage(
        [](const sim::SimMessage& m) {
            // Command 6 is the kind the agent's replies to pushes carry, as the reset reply below
            // also shows; the route reply is the last of the five.
            return m.command == 6 &&
                   ControllerConversation::actionOf(m) == "ConfigRouteEntriesResponse";
        },
        5s));
    const auto answered = replies(*sim_);
    ASSERT_EQ(answered.size(), 5u);
    const std::vector<std::string> expected = {
        "UpdateUserConfigResponse", "UpdateCipherSpecResponse", "SetZantiVpnConfigResponse",
        "ConfigApplicationClientResponse", "ConfigRouteEntriesResponse"};
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(answered[k].first, expected[k]);
        // The simulator numbers its pushes from 1001, and each reply carries the number of its
        // push, so reply k carries 1001 + k: the fifth carries 1005.
        EXPECT_EQ(answered[k].second, 1001u + k) << expected[k];
    }

    // The tunnel parameters went to the helper's link once, complete.
    ASSERT_EQ(publishedCount(), 1u);
    const tunnelInfo tunnel = agent_->records().tunInfo();
    // What went to the helper's link equals what the records hold afterwards.
    EXPECT_EQ(published_.front(), tunnel);
    EXPECT_EQ(tunnel.ZantivpnKey, "0123456789abcdef");
    EXPECT_EQ(tunnel.ZantivpnId, 0x123456u);
    EXPECT_EQ(tunnel.TunnelPort, "0");
    EXPECT_EQ(tunnel.TunnelKeyIndex, 3);  // third entry, index 2
    EXPECT_EQ(tunnel.TunnelKeys[1], "aaaaaaaaaaaaaaa00aaaaaaaaaaaaaaa");

    // A later route push changes the stored routes only.
    ASSERT_TRUE(
        sim_->pushRaw(conversation_.pushFrame(ControllerConversation::routePush({"10.1.0.0/16"}))));
    // The route push after the first five is number 1006, so its reply shows that the agent has
    // handled it.
    ASSERT_TRUE(sim_->waitForMessage(
        [](const sim::SimMessage& m) { return m.command == 6 && m.sequence == 1006; }, 5s));
    // The reply can come before the records change, so this polls up to 100 times 10 ms, one
    // second in all, for the new two-entry route list.
    for (int i = 0; i < 100 && agent_->records().tunInfo().RouteEntries->size() != 2; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(*agent_->records().tunInfo().RouteEntries,
              (std::vector<std::string>{"10.1.0.0/16", "169.254.201.201/32"}));
    // A route push on its own moves neither state nor publication.
    EXPECT_EQ(innerState(), "InnerState(RouteConfig)");
    EXPECT_EQ(publishedCount(), 1u);

    // A second load runs the configuration again.
    EXPECT_EQ(code(agent_->LoadVPN()), 200);
    // Each successful load publishes the parameters once more.
    EXPECT_EQ(publishedCount(), 2u);

    EXPECT_EQ(code(agent_->Logout()), 200);
    EXPECT_EQ(innerState(), "InnerState(UnInit)");
    EXPECT_EQ(agent_->outerState(), "OuterState(Init)");
    EXPECT_FALSE(nextNotification(300ms)) << "a logout notifies nothing";
    // The logout did not start a second login record on the cloud holder.
    EXPECT_EQ(kesto_->loginRecords.load(), 1);
}

TEST_F(SignIn, UnreachableControllerAnswers50WithoutNotification) {
    // Binding port 0 without listening gets a free loopback port from the kernel; it is read back
    // with getsockname.
    int closedPort = 0;
    {
        UniqueFd probe(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(probe.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        // The socket closes at the end of this block, so a connection to this port is refused.
        closedPort = ntohs(addr.sin_port);
    }  // nobody listens there now
    makeAgent(closedPort);
    // A refused connection makes Login answer 50, and the state stays at its start.
    EXPECT_EQ(login(), 50);
    EXPECT_EQ(innerState(), "InnerState(UnInit)");
    EXPECT_EQ(agent_->outerState(), "OuterState(Init)");
    EXPECT_FALSE(nextNotification(300ms));
}

TEST_F(SignIn, RequestThatCannotBeBuiltAnswers51AndNothingIsWritten) {
    // The fixture's request-id source gives an empty id here.
    requestId_ = [] { return std::string(); };  // the builder fails before its write
    makeAgent();
    // 51 is the answer when the request cannot be built; the empty action list shows that nothing
    // reached the controller.
    EXPECT_EQ(login(), 51);
    EXPECT_TRUE(requestActions(*sim_).empty());
    EXPECT_EQ(innerState(), "InnerState(UnInit)");
    EXPECT_FALSE(nextNotification(300ms));
}

TEST_F(SignIn, SilentControllerAnswers54AfterTheApiTimeout) {
    agentSettings settings;
    // With the API wait at half a second, a login to a silent controller answers 54 well within
    // the ten-second bound below.
    settings.apiMaxDelaySeconds = 0.5;
    makeAgent(-1, settings);
    sim_->setSilent(true);
    const auto start = Clock::now();
    EXPECT_EQ(login(), 54);
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_EQ(innerState(), "InnerState(UnInit)");
    EXPECT_FALSE(nextNotification(300ms));
    // The agent signs in normally once the controller speaks again.
    sim_->setSilent(false);
    // The wait goes back up to ten seconds before signing in again, so the full sign-in is not cut
    // short by the half-second limit.
    ASSERT_EQ(code(agent_->SetTimeout(10.0)), 200);
    EXPECT_EQ(login(), 200);
}

// Refusals and unreadable answers of the sign-in reach Login as their code.
TEST_F(SignIn, SignInFailuresReachLoginAsTheirCode) {
    // One row per fault: a name for the failure messages, a change to the default script, and the
    // code Login must return.
    struct Case {
        const char* name;
        std::function<void(sim::ConversationScript&)> change;
        std::int64_t expected;
    };
    // Each change refuses or empties one step of the sign-in; answers that lack a structure the
    // step needs give 561, and a refusal gives its own code.
    const std::vector<Case> cases = {
        {"bind refused", [](auto& s) { s.bindCode = 303; }, 303},
        {"version refused", [](auto& s) { s.versionCode = 410; }, 410},
        {"credentials refused", [](auto& s) { s.stsCode = 403; }, 403},
        {"credentials without stsInfo", [](auto& s) { s.withStsInfo = false; }, 561},
        {"redirect without redirectInfo", [](auto& s) { s.bindCode = 301; }, 561},
    };
    makeAgent();
    // All cases use one agent in turn, so each failed login must leave both states back at their
    // start for the next case to sign in from scratch.
    for (const auto& c : cases) {
        sim::ConversationScript script;
        c.change(script);
        conversation_.setScript(script);
        EXPECT_EQ(login(), c.expected) << c.name;
        EXPECT_EQ(innerState(), "InnerState(UnInit)") << c.name;
        EXPECT_EQ(agent_->outerState(), "OuterState(Init)") << c.name;
    }
    // None of these failures notifies; Login's return code is their only report.
    EXPECT_FALSE(nextNotification(200ms));
}

// Failures of the configuration download answer LoadVPN with their code and
// keep the connection, so a corrected load succeeds on the same connection.
TEST_F(SignIn, ConfigurationFailuresAnswerLoadVPNAndKeepTheConnection) {
    struct Case {
        const char* name;
        std::function<void(sim::ConversationScript&)> change;
        std::int64_t expected;
        const char* unansweredPush;  // a refused push is never answered
    };
    // Bad key lists are refused at the cipher push, bad tunnel values at the tunnel push, and
    // faults in the access-server steps come back as 563 or as the controller's own code.
    const std::vector<Case> cases = {
        {"four keys", [](auto& s) { s.keys.pop_back(); }, 561, "UpdateCipherSpecResponse"},
        {"short key", [](auto& s) { s.keys[3].encKey = "short"; }, 561, "UpdateCipherSpecResponse"},
        {"encap UDP", [](auto& s) { s.tunnel.encapType = "UDP"; }, 561,
         "SetZantiVpnConfigResponse"},
        {"15-byte challenge key", [](auto& s) { s.tunnel.key = "0123456789abcde"; }, 561,
         "SetZantiVpnConfigResponse"},
        {"destIp not an address", [](auto& s) { s.tunnel.destIp = "gw.example"; }, 561,
         "SetZantiVpnConfigResponse"},
        {"dport not a port", [](auto& s) { s.tunnel.dport = "70000"; }, 561,
         "SetZantiVpnConfigResponse"},
        {"sourceIp not IPv4", [](auto& s) { s.tunnel.sourceIp = "10.8.0.2; rm"; }, 561,
         "SetZantiVpnConfigResponse"},
        // What the helper could not use fails here, not at the helper's start.
        {"destIp IPv4-mapped", [](auto& s) { s.tunnel.destIp = "::ffff:127.0.0.1"; }, 561,
         "SetZantiVpnConfigResponse"},
        {"destIp multicast", [](auto& s) { s.tunnel.destIp = "224.0.0.1"; }, 561,
         "SetZantiVpnConfigResponse"},
        {"sourceIp loopback", [](auto& s) { s.tunnel.sourceIp = "127.0.0.2"; }, 561,
         "SetZantiVpnConfigResponse"},
        {"no valid access server",
         [](auto& s) {
             // Neither entry is an IPv4 address, one being a name and the other having an octet
             // above 255, so no server is left to choose and the load answers 563.
             s.accessServers = {"gw.example", "300.1.1.1"};
         },
         563, nullptr},
        {"access servers refused", [](auto& s) { s.accessServersCode = 429; }, 429, nullptr},
        {"server choice refused", [](auto& s) { s.connectServerCode = 500; }, 500, nullptr},
        {"DNS settings refused", [](auto& s) { s.clientConfigCode = 404; }, 404, nullptr},
    };
    makeAgent();
    // One login serves every case; each failed load must leave the sign-in in place.
    ASSERT_EQ(login(), 200);
    for (const auto& c : cases) {
        sim::ConversationScript script;
        // The controller waits 300 ms for a reply to each push; the 500 ms sleep below is longer,
        // so a refused push has had its chance to be answered.
        script.pushReplyWait = 300ms;
        c.change(script);
        conversation_.setScript(script);
        // Clearing the simulator's messages leaves only this case's replies for the check below.
        sim_->clearMessages();
        EXPECT_EQ(code(agent_->LoadVPN()), c.expected) << c.name;
        // A failed load returns the inner state to where the sign-in left it.
        EXPECT_EQ(innerState(), "InnerState(stateSts)") << c.name;
        if (c.unansweredPush) {
            std::this_thread::sleep_for(500ms);  // the controller has given up on its pushes by now
            for (const auto& [action, sequence] : replies(*sim_))
                EXPECT_NE(action, c.unansweredPush) << c.name;
        }
        // A refused value never reaches the stored parameters.
        const tunnelInfo now = agent_->records().tunInfo();
        // Every case checks all the refused values, so no case leaks its own or another case's
        // refused value into the stored parameters.
        EXPECT_NE(now.ServerIp, "gw.example") << c.name;
        EXPECT_NE(now.ServerIp, "::ffff:127.0.0.1") << c.name;
        EXPECT_NE(now.ServerIp, "224.0.0.1") << c.name;
        EXPECT_NE(now.TunnelIp, "127.0.0.2/32") << c.name;
        EXPECT_NE(now.ServerPort, "70000") << c.name;
        EXPECT_NE(now.TunnelIp, "10.8.0.2; rm/32") << c.name;
        EXPECT_NE(now.ZantivpnKey, "0123456789abcde") << c.name;
    }
    // No failed load published anything, and all the cases ran on the one connection of the login.
    EXPECT_EQ(publishedCount(), 0u);
    EXPECT_EQ(sim_->establishedConnections(), 1);
    // An empty script means the simulator's defaults, so this load must succeed on that same
    // connection.
    conversation_.setScript({});
    EXPECT_EQ(code(agent_->LoadVPN()), 200);
    EXPECT_EQ(publishedCount(), 1u);
    EXPECT_FALSE(nextNotification(200ms));
}

// DNS entries arrive in the controller's JSON, where "\u0000" puts a NUL inside
// a text: an entry that is not wholly an address is left out, and the load,
// with the other servers, goes on.
TEST_F(SignIn, DnsEntriesThatAreNotWhollyAnAddressAreLeftOut) {
    makeAgent();
    ASSERT_EQ(login(), 200);
    sim::ConversationScript script;
    using namespace std::string_literals;
    script.dnsAddress = "10.8.0.53\0x,10.8.0.54,fd00::53\0,10.8.0.55 ;x"s;
    // The first recovery entry ends in a NUL and is left out; the second is kept.
    script.recoverDnsAddress = "192.168.1.1\0,192.168.1.2"s;
    conversation_.setScript(script);
    const json load = json::parse(agent_->LoadVPN());
    ASSERT_EQ(load["code"], 200) << load.dump();
    EXPECT_EQ(load["extra"]["dnsAddress"], json({"10.8.0.54"}));
    EXPECT_EQ(load["extra"]["recoverDnsAddress"], json({"192.168.1.2"}));
}

TEST_F(SignIn, BrokenConnectionWhileIdleNotifies1) {
    makeAgent();
    ASSERT_EQ(login(), 200);
    ASSERT_TRUE(sim_->closeAbruptly(false));
    // Losing an idle connection notifies 1 and takes both states back to their start.
    EXPECT_EQ(nextNotification(), 1);
    EXPECT_EQ(innerState(), "InnerState(UnInit)");
    EXPECT_EQ(agent_->outerState(), "OuterState(Init)");
    EXPECT_FALSE(nextNotification(300ms)) << "one failure, one notification";
}

TEST_F(SignIn, ResetWhileIdleIsAnsweredThenNotifies5) {
    makeAgent();
    ASSERT_EQ(login(), 200);
    // The reset push is the first push on this connection, so it gets sequence 1001, which the
    // reply must carry.
    const std::string frame = conversation_.pushFrame(ControllerConversation::resetPush());
    ASSERT_TRUE(sim_->pushRaw(frame));
    // The notification may come before the reply is seen, so the reply is looked for afterwards,
    // for up to one second.
    EXPECT_EQ(nextNotification(), 5);
    const auto reply = sim_->waitForMessage(
        [](const sim::SimMessage& m) {
            return ControllerConversation::actionOf(m) == "ResetResponse";
        },
        1s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->command, 6);
    EXPECT_EQ(reply->sequence, 1001u);
    EXPECT_EQ(agent_->outerState(), "OuterState(Init)");
}

TEST_F(SignIn, BrokenConnectionDuringLoadAnswersTheLoadAndNotifies) {
    makeAgent();
    ASSERT_EQ(login(), 200);
    // The controller leaves the access-server request unanswered, so the load is still waiting
    // when the breaker cuts the connection.
    auto script = conversation_.script();
    script.silent = {"GetAccessServersRequest"};
    conversation_.setScript(script);
    std::thread breaker([&] {
        sim_->waitForMessage(
            [](const sim::SimMessage& m) {
                return ControllerConversation::actionOf(m) == "GetAccessServersRequest";
            },
            5s);
        // Closes the connection only once the request it leaves unanswered has arrived, so the
        // break falls inside the load.
        sim_->closeAbruptly(true);
    });
    // The waiting load answers 1, and the same failure is then notified once as 1.
    EXPECT_EQ(code(agent_->LoadVPN()), 1);
    breaker.join();
    EXPECT_EQ(nextNotification(), 1);
    EXPECT_EQ(agent_->outerState(), "OuterState(Init)");
}

TEST_F(SignIn, CloudClientFailuresNotifyButLoginSucceeds) {
    // Both cloud holders are set to fail; their failures are notified, but the login itself still
    // answers 200.
    kesto_->failStart = true;
    lumo_->failProbe = true;
    makeAgent();
    EXPECT_EQ(login(), 200);
    std::vector<std::int64_t> notes;
    // Takes up to two notifications; the test does not fix their order, so they are sorted before
    // comparing.
    for (int k = 0; k < 2; ++k)
        if (auto n = nextNotification())
            notes.push_back(*n);
    std::sort(notes.begin(), notes.end());
    EXPECT_EQ(notes, (std::vector<std::int64_t>{2, 3}));
}

TEST_F(SignIn, RedirectContinuesTheLoginAtTheSecondController) {
    sim::ConversationScript script;
    // A 301 bind answer whose redirect information names the second simulator's port makes the
    // agent go on there.
    script.bindCode = 301;
    script.redirectInfo = {{"controllerDomain", "127.0.0.1"},
                           {"controllerPort", second_->port()},
                           {"suggestedMirelId", "box-redirected"}};
    conversation_.setScript(script);
    sim::ConversationScript there;
    there.suggestedMirelId = "box-second";
    secondConversation_.setScript(there);
    makeAgent();
    EXPECT_EQ(login(), 200);
    // The first controller saw only the bind; the whole sign-in then ran at the second one.
    EXPECT_EQ(requestActions(*sim_), (std::vector<std::string>{"BindCloudBoxRequest"}));
    EXPECT_EQ(requestActions(*second_),
              (std::vector<std::string>{"BindCloudBoxRequest", "ReportBoxVersionRequest",
                                        "GetStsInfoRequest"}));
    // The second bind carried the identifier the redirect suggested.
    EXPECT_EQ(json::parse(second_->messages().front().body)["cloudBoxId"], "box-redirected");
    // The records hold the second controller's answers: its box id and its port.
    EXPECT_EQ(agent_->records().userInfo().cloudBoxId, "box-second");
    EXPECT_EQ(agent_->records().networkInfo().port, std::to_string(second_->port()));
    EXPECT_EQ(code(agent_->LoadVPN()), 200);
    EXPECT_FALSE(nextNotification(200ms));
}

// A redirect and the end of the same connection arrive together: exactly one
// of them ends it. Either the login continues at the second controller, or it
// fails with 1; never both, and never a second failure.
TEST_F(SignIn, RedirectAndReadFailureTogetherEndTheConnectionOnce) {
    // Which of the two ends the connection first varies from run to run, so five rounds give both
    // outcomes a chance to show.
    for (int round = 0; round < 5; ++round) {
        sim::ConversationScript script;
        script.bindCode = 301;
        script.redirectInfo = {{"controllerDomain", "127.0.0.1"},
                               {"controllerPort", second_->port()}};
        conversation_.setScript(script);
        const int secondBefore = second_->establishedConnections();
        // Closes the connection while the bind's answer is made, so the redirect and the end of
        // the connection reach the agent together.
        sim_->setResponder([this](const sim::SimMessage& m) {
            auto frames = conversation_.responder()(m);
            if (ControllerConversation::actionOf(m) == "BindCloudBoxRequest")
                sim_->closeAbruptly(true);
            return frames;
        });
        makeAgent();
        const std::int64_t result = login();
        // A login that followed the redirect made exactly one new connection at the second
        // controller; one that did not must answer 1 and be back at Init.
        if (result == 200) {
            EXPECT_EQ(second_->establishedConnections(), secondBefore + 1);
            EXPECT_EQ(agent_->outerState(), "OuterState(Bind)");
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(agent_->outerState(), "OuterState(Init)");
        }
        EXPECT_FALSE(nextNotification(200ms)) << "round " << round;
        // Each round builds a fresh agent, so the one from this round is dropped first.
        agent_.reset();
    }
}

TEST_F(SignIn, KeyPushFillsTheSlotsOfItsIndexes) {
    auto script = conversation_.script();
    // The indexes include a negative one and two above 254, so some entries land in slots that
    // others already filled.
    script.keys = {{"0000000000000000", 0},
                   {"1111111111111111", 254},
                   {"2222222222222222", -1},
                   {"3333333333333333", 255},
                   {"4444444444444444", 509}};
    conversation_.setScript(script);
    makeAgent();
    ASSERT_EQ(login(), 200);
    ASSERT_EQ(code(agent_->LoadVPN()), 200);
    const tunnelInfo tunnel = agent_->records().tunInfo();
    EXPECT_EQ(tunnel.TunnelKeyIndex, 0);  // the third entry's slot, which the tunnel start refuses
    // Slot 0 holds the entry with index -1, which is also the entry that gives the key index.
    EXPECT_EQ(tunnel.TunnelKeys[0], keyString("2222222222222222"));
    EXPECT_EQ(tunnel.TunnelKeys[1], keyString("3333333333333333"));    // 255 overwrote 0
    EXPECT_EQ(tunnel.TunnelKeys[255], keyString("4444444444444444"));  // 509 overwrote 254
    // No entry maps to slot 2, so it stays empty.
    EXPECT_TRUE(tunnel.TunnelKeys[2].empty());
}

TEST_F(SignIn, PasswordChangeAndUpdateCheckTakeTheirReplies) {
    makeAgent();
    ASSERT_EQ(login(), 200);
    auto script = conversation_.script();
    // The controller's 422 refusal comes back unchanged as ModifyPassword's answer.
    script.modifyPasswordCode = 422;
    conversation_.setScript(script);
    EXPECT_EQ(code(agent_->ModifyPassword("secret-pw", "new-pw")), 422);
    const auto request = sim_->waitForMessage(
        [](const sim::SimMessage& m) {
            return ControllerConversation::actionOf(m) == "ModifyVpnUserPasswordRequest";
        },
        1s);
    ASSERT_TRUE(request);
    // The request carries the box id from the sign-in.
    EXPECT_EQ(json::parse(request->body)["cloudBoxId"], "box-7");
}

TEST_F(SignIn, PeriodicKeyPullReplacesTheKeys) {
    // A 100 ms pull period lets the periodic pull run within the three seconds the loop below
    // polls.
    timings_.keyPullPeriod = 100ms;
    makeAgent();
    ASSERT_EQ(login(), 200);
    auto pulled = [&] {
        // Slot 5 holds this key only once a pull has replaced the keys from the sign-in.
        return agent_->records().tunInfo().TunnelKeys[5] == keyString("eeeeeeeeeeeeeee4");
    };
    for (int i = 0; i < 300 && !pulled(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(pulled());
    EXPECT_EQ(agent_->records().tunInfo().TunnelKeyIndex, 3);
    EXPECT_EQ(innerState(), "InnerState(stateSts)");  // a key pull moves nothing
}

// A configuration failure raised while another call waits is not that call's
// answer: the password change ends with its own time-out, not with 561.
TEST_F(SignIn, LateConfigurationFailureNeverAnswersAnotherCall) {
    makeAgent();
    ASSERT_EQ(login(), 200);
    ASSERT_EQ(code(agent_->LoadVPN()), 200);
    auto script = conversation_.script();
    // The password request is never answered, so ModifyPassword is still waiting when the faulty
    // push comes.
    script.silent = {"ModifyVpnUserPasswordRequest"};
    conversation_.setScript(script);
    std::thread pusher([&] {
        sim_->waitForMessage(
            [](const sim::SimMessage& m) {
                return ControllerConversation::actionOf(m) == "ModifyVpnUserPasswordRequest";
            },
            5s);
        // A cipher push with a five-character key is refused as a configuration failure, which the
        // load tests above answer with 561.
        sim_->pushRaw(
            conversation_.pushFrame(ControllerConversation::cipherSpecPush({{"short", 1}})));
    });
    // The waiting call ends with its own time-out code, 54, instead of taking the push's failure
    // as its answer.
    EXPECT_EQ(code(agent_->ModifyPassword("secret-pw", "new-pw")), 54);
    pusher.join();
    EXPECT_EQ(innerState(), "InnerState(stateSts)");
    // The connection is still up: a new load succeeds.
    conversation_.setScript({});
    EXPECT_EQ(code(agent_->LoadVPN()), 200);
}

// The controller pushes the four configuration steps back to back, in one
// write: they are applied in the order sent, and every load completes.
TEST_F(SignIn, ConfigurationPushedBackToBackIsAppliedInOrder) {
    makeAgent();
    ASSERT_EQ(login(), 200);
    auto script = conversation_.script();
    // The simulator does not push the configuration by itself; the test sends the four pushes in
    // one write.
    script.pushConfiguration = false;
    conversation_.setScript(script);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto load = std::async(std::launch::async, [this] { return code(agent_->LoadVPN()); });
        // Polls up to 500 times 10 ms, five seconds in all, for the load to reach the state where
        // it waits for the pushes.
        for (int k = 0; k < 500 && innerState() != "InnerState(AgwReport)"; ++k)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(innerState(), "InnerState(AgwReport)");
        const std::string pushes =
            conversation_.pushFrame(ControllerConversation::cipherSpecPush(script.keys)) +
            conversation_.pushFrame(ControllerConversation::tunnelConfigPush(script.tunnel)) +
            conversation_.pushFrame(ControllerConversation::appConfigPush()) +
            conversation_.pushFrame(ControllerConversation::routePush(script.routes));
        // The four frames are joined into one string, so they reach the agent in one write, back
        // to back.
        ASSERT_TRUE(sim_->pushRaw(pushes));
        // A load stuck on a lost or reordered push fails here after 30 seconds instead of blocking
        // the test.
        ASSERT_EQ(load.wait_for(30s), std::future_status::ready);
        ASSERT_EQ(load.get(), 200);
        EXPECT_EQ(innerState(), "InnerState(RouteConfig)");
    }
    EXPECT_FALSE(nextNotification(200ms));
}

// A stop leaves the connection's socket open; the next connection replaces it.
TEST_F(SignIn, StoppedConnectionStaysOpenUntilTheNextOneReplacesIt) {
    makeAgent();
    ASSERT_EQ(login(), 200);
    // After Logout the old socket stays open: the simulator sees no close by the agent within half
    // a second.
    ASSERT_EQ(code(agent_->Logout()), 200);
    EXPECT_EQ(innerState(), "InnerState(UnInit)");
    EXPECT_FALSE(sim_->waitForClosedByPeer(1, 500ms));
    ASSERT_EQ(login(), 200);
    // The next login's connection replaces the old one, which is then closed, and only that one.
    EXPECT_TRUE(sim_->waitForClosedByPeer(1, 5s));
    EXPECT_EQ(sim_->closedByPeer(), 1);
}

// The resolver reads a C string: a redirect to a name with a NUL dials
// nothing, rather than the name before the NUL.
TEST_F(SignIn, RedirectToANameWithANulDialsNothing) {
    using namespace std::string_literals;
    sim::ConversationScript script;
    // The redirect's controller name has a NUL after the loopback address; the s suffix keeps the
    // whole name.
    script.bindCode = 301;
    script.redirectInfo = {{"controllerDomain", "127.0.0.1\0.example"s},
                           {"controllerPort", second_->port()}};
    conversation_.setScript(script);
    const int before = second_->establishedConnections();
    makeAgent();
    // The capture is set before the login so that the dial's log line is caught.
    testing::LogCapture log;
    EXPECT_NE(login(), 200);
    // No connection reached the second simulator: the name was not cut at its NUL.
    EXPECT_EQ(second_->establishedConnections(), before);
    EXPECT_NE(log.text().find("Agent: cannot connect to server -- dial tcp 127.0.0.1?.example:" +
                              std::to_string(second_->port()) + ": the address holds a NUL\n"),
              std::string::npos)
        << log.text();
}

// A text the controller sends with a NUL in it is logged whole, the NUL shown
// as '?', not cut where a C string would end.
TEST_F(SignIn, ControllerTextWithANulIsLoggedWhole) {
    using namespace std::string_literals;
    // One row per way a text with a NUL reaches the log: what sends it and the line the log must
    // then hold.
    struct Case {
        const char* what;
        std::function<void()> send;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"a redirect's controller",
         [this] {
             sim::ConversationScript script;
             script.bindCode = 301;
             script.redirectInfo = {{"controllerDomain", "127.0.0.1\0.example"s},
                                    {"controllerPort", second_->port()}};
             conversation_.setScript(script);
             makeAgent();
             login();
         },
         "Agent: redirect to controller 127.0.0.1?.example"},
        {"the action of a reply no request waits for",
         [this] {
             conversation_.setScript({});
             makeAgent();
             ASSERT_EQ(login(), 200);
             ASSERT_TRUE(sim_->pushRaw(
                 sim::simFrame(8, 4242, R"({"action":"Frob\u0000Response","code":200})")));
         },
         "Unknown response Frob?Response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::LogCapture log;
        c.send();
        // The line can be written after send returns, so this polls for it.
        EXPECT_TRUE(testing::eventually([&] {
            return log.text().find(c.line + "\n") != std::string::npos;
        })) << log.text();
        // Each case makes its own agent, so the one from this case is dropped before the next.
        agent_.reset();
    }
}

}  // namespace
}  // namespace mirel::test
