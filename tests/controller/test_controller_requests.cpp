// What the client says to the controller, as the simulator receives it:
// headers, sequence numbers, the key order of every body, the log names.
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/controller/controller_test_support.h"

#include "mirel/base/logger.h"

namespace mirel::test {
namespace {

// Parses with ordered_json, so keys come back in the order they were written on the wire, where
// plain json would sort them. A body that is not JSON throws and fails the test.
std::vector<std::string> keysOf(const std::string& body) {
    std::vector<std::string> keys;
    const auto doc = nlohmann::ordered_json::parse(body);
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Fixed records. Later checks read sn-0001, mac and macOS as sn, deviceType and platform, and
// alice, s3cret and box-42 as username, password and cloudBoxId.
deviceRecord device() {
    return {"sn-0001", "mac", "2.2.3", "macOS"};
}
userRecord user() {
    return {"alice", "s3cret", "box-42"};
}

class Requests : public SimFixture {
  protected:
    // Each test here starts on a live connection, with the simulator set not to answer heartbeats.
    void SetUp() override {
        SimFixture::SetUp();
        connect();
        sim_->setAnswerHeartbeats(false);
    }
    // Waits for the `n`th message (1-based) the simulator received.
    sim::SimMessage message(std::size_t n) {
        // Uses EXPECT rather than ASSERT, so a timeout records a failure and returns an empty
        // message instead of indexing past the end.
        EXPECT_TRUE(sim_->waitForMessages(n, 5s));
        const auto all = sim_->messages();
        return all.size() >= n ? all[n - 1] : sim::SimMessage{};
    }
    // A fixed request-id generator makes bodies comparable byte for byte, which the exact-body
    // tests rely on.
    controllerRequests requests_{
        [] { return std::string("11111111-2222-1333-8444-555555555555"); }};
};

// Each call returns an empty string on success. The two heartbeats are bare 12-byte frames that
// differ only in the trailing sequence, as the counter goes from 1 to 2.
TEST_F(Requests, HeartbeatIsTwelveBytesWithTheNextSequence) {
    ASSERT_EQ(requests_.heartBeat(conn_.get()), "");
    ASSERT_EQ(requests_.heartBeat(conn_.get()), "");
    EXPECT_EQ(message(1).raw, std::string("\0\0\0\0\x01\0\0\0\0\0\0\x01", 12));
    EXPECT_EQ(message(2).raw, std::string("\0\0\0\0\x01\0\0\0\0\0\0\x02", 12));
}

TEST_F(Requests, EveryClientRequestHasItsCommandActionAndKeyOrder) {
    controllerRequests& r = requests_;
    ControllerConnection* to = conn_.get();
    const deviceRecord d = device();
    const userRecord u = user();
    struct Case {
        std::function<std::string()> send;
        std::uint8_t command;
        std::string action;
        std::vector<std::string> keys;
    };
    // Ten requests are sent in order on a fresh counter, so the i-th carries sequence i + 1. Bind
    // uses command 3 and the others command 7. Key order is fixed per request rather than sorted:
    // fwdMode and configKey come last, and version comes before deviceType.
    const std::vector<Case> cases = {
        {[&] { return r.requestBindCloudBox(to, d, u); },
         3,
         "BindCloudBoxRequest",
         {"action", "cloudBoxId", "deviceType", "platform", "password", "requestId", "sn",
          "username"}},
        {[&] { return r.requestReportBoxVersion(to, d); },
         7,
         "ReportBoxVersionRequest",
         {"action", "boxVersion", "deviceType", "requestId", "sn"}},
        {[&] { return r.requestStsInfo(to, d); },
         7,
         "GetStsInfoRequest",
         {"action", "deviceType", "requestId", "sn"}},
        {[&] {
             // The duplicate address is passed on unchanged, as the check on message 4 shows.
             return r.requestGetAccessServers(to, d, {"1.1.1.1", "1.1.1.1"});
         },
         7,
         "GetAccessServersRequest",
         {"action", "deviceType", "excludeAccessServers", "requestId", "sn"}},
        {[&] {
             return r.requestConnectVPNServer(to, d, {{"9.9.9.9", {"0%", 1.5}}});
         },
         7,
         "ConnectVPNServerRequest",
         {"action", "deviceType", "probeResult", "requestId", "sn", "fwdMode"}},
        {[&] { return r.requestPullCipherSpec(to, d); },
         7,
         "PullCipherSpecRequest",
         {"action", "deviceType", "requestId", "sn"}},
        {[&] { return r.requestGetClientConfig(to, d, u); },
         7,
         "GetClientConfigRequest",
         {"action", "cloudBoxId", "deviceType", "requestId", "sn", "username", "configKey"}},
        {[&] { return r.requestCheckForUpdate(to, d, "2.3.0"); },
         7,
         "CheckForUpdateRequest",
         {"action", "version", "deviceType", "platform", "requestId", "sn"}},
        {[&] { return r.requestModifyVpnUserPassword(to, d, u, "bob", "old", "new"); },
         7,
         "ModifyVpnUserPasswordRequest",
         {"action", "cloudBoxId", "deviceType", "newPassword", "oldPassword", "requestId", "sn",
          "username"}},
        {[&] { return r.requestLogoutVpnUser(to, d); },
         7,
         "LogoutVpnUserRequest",
         {"action", "deviceType", "requestId", "sn"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        ASSERT_EQ(c.send(), "") << c.action;
        const auto m = message(i + 1);
        EXPECT_EQ(m.command, c.command) << c.action;
        EXPECT_EQ(m.sequence, i + 1) << c.action;
        EXPECT_EQ(m.flags, 0);
        EXPECT_EQ(m.reserved, 0);
        // The header's bodyLength must equal the bytes actually received.
        EXPECT_EQ(m.bodyLength, m.body.size());
        EXPECT_EQ(keysOf(m.body), c.keys) << c.action;
        const auto doc = nlohmann::json::parse(m.body);
        EXPECT_EQ(doc["action"], c.action);
        EXPECT_EQ(doc["sn"], "sn-0001");
        EXPECT_EQ(doc["deviceType"], "mac");
        // None of these requests carries serverId, and fwdMode and configKey have fixed values
        // wherever they appear.
        EXPECT_FALSE(doc.contains("serverId"));
        if (doc.contains("fwdMode")) {
            EXPECT_EQ(doc["fwdMode"], "zantivpn");
        }
        if (doc.contains("configKey")) {
            EXPECT_EQ(doc["configKey"], "dns");
        }
    }
    // Message 9 is the password change. Its username, bob, comes from its own argument rather than
    // alice, while cloudBoxId still comes from the user record.
    const auto modify = nlohmann::json::parse(message(9).body);
    EXPECT_EQ(modify["username"], "bob");
    EXPECT_EQ(modify["cloudBoxId"], "box-42");
    EXPECT_EQ(nlohmann::json::parse(message(4).body)["excludeAccessServers"],
              nlohmann::json::parse(R"(["1.1.1.1", "1.1.1.1"])"));
}

TEST_F(Requests, BindBodyIsWrittenByteForByte) {
    ASSERT_EQ(requests_.requestBindCloudBox(conn_.get(), device(), user()), "");
    // The exact text: four-space indent, a space after each colon, no trailing newline, and the
    // generator's fixed id.
    EXPECT_EQ(message(1).body,
              "{\n"
              "    \"action\": \"BindCloudBoxRequest\",\n"
              "    \"cloudBoxId\": \"box-42\",\n"
              "    \"deviceType\": \"mac\",\n"
              "    \"platform\": \"macOS\",\n"
              "    \"password\": \"s3cret\",\n"
              "    \"requestId\": \"11111111-2222-1333-8444-555555555555\",\n"
              "    \"sn\": \"sn-0001\",\n"
              "    \"username\": \"alice\"\n"
              "}");
}

// An empty password, an empty exclusion list and an empty probe map are each left out of the body,
// yet fwdMode is still sent.
TEST_F(Requests, EmptyFieldsAreLeftOut) {
    userRecord noPassword = user();
    noPassword.password.clear();
    ASSERT_EQ(requests_.requestBindCloudBox(conn_.get(), device(), noPassword), "");
    ASSERT_EQ(requests_.requestGetAccessServers(conn_.get(), device(), {}), "");
    ASSERT_EQ(requests_.requestConnectVPNServer(conn_.get(), device(), {}), "");
    EXPECT_FALSE(nlohmann::json::parse(message(1).body).contains("password"));
    EXPECT_FALSE(nlohmann::json::parse(message(2).body).contains("excludeAccessServers"));
    const auto connect = nlohmann::json::parse(message(3).body);
    EXPECT_FALSE(connect.contains("probeResult"));
    EXPECT_EQ(connect["fwdMode"], "zantivpn");
}

TEST_F(Requests, ProbeResultsGoOutInByteOrder) {
    const probeResultMap probes = {
        {"9.9.9.9", {"100%", 0}}, {"10.0.0.2", {"0%", 12.5}}, {"10.0.0.10", {"40%", 3}}};
    ASSERT_EQ(requests_.requestConnectVPNServer(conn_.get(), device(), probes), "");
    const std::string body = message(1).body;
    EXPECT_NE(body.find("    \"probeResult\": {\n"
                        "        \"10.0.0.10\": {\n"
                        "            \"loss\": \"40%\",\n"
                        "            \"rtt\": 3\n"
                        "        },\n"
                        "        \"10.0.0.2\": {\n"
                        "            \"loss\": \"0%\",\n"
                        "            \"rtt\": 12.5\n"
                        "        },\n"
                        "        \"9.9.9.9\": {\n"
                        "            \"loss\": \"100%\",\n"
                        "            \"rtt\": 0\n"
                        "        }\n"
                        "    },\n"),
              std::string::npos)
        << body;
}

// Replies carry the sequence of the request they answer, 7 and 9, yet still take counter values 2
// and 3, so the next request gets 4.
TEST_F(Requests, RepliesEchoTheRequestSequenceYetAdvanceTheCounter) {
    const deviceRecord d = device();
    ASSERT_EQ(requests_.requestStsInfo(conn_.get(), d), "");             // 1
    ASSERT_EQ(requests_.responseReset(conn_.get(), d, 7, "req-7"), "");  // counter 2
    ASSERT_EQ(requests_.responseUserConfig(conn_.get(), d, 9, ""), "");  // counter 3
    ASSERT_EQ(requests_.requestPullCipherSpec(conn_.get(), d), "");      // 4
    EXPECT_EQ(message(1).sequence, 1u);
    EXPECT_EQ(message(2).sequence, 7u);
    EXPECT_EQ(message(3).sequence, 9u);
    EXPECT_EQ(message(4).sequence, 4u);
    // ResetResponse goes out with command 6, keyed action, requestId, code, message, sn in that
    // order.
    EXPECT_EQ(message(2).command, 6);
    EXPECT_EQ(message(2).body,
              "{\n"
              "    \"action\": \"ResetResponse\",\n"
              "    \"requestId\": \"req-7\",\n"
              "    \"code\": 200,\n"
              "    \"message\": \"success\",\n"
              "    \"sn\": \"sn-0001\"\n"
              "}");
    // An empty request id is left out; code and message stay.
    EXPECT_EQ(keysOf(message(3).body),
              (std::vector<std::string>{"action", "code", "message", "sn"}));
}

TEST_F(Requests, EveryReplyHasItsActionAndLogLine) {
    // The file name includes the process id and sits in the test temp directory, so concurrent
    // test processes do not share it.
    const std::string logPath =
        ::testing::TempDir() + "controller_replies_" + std::to_string(::getpid()) + ".log";
    // Debug level, so every send line is written to the file.
    initKestoLogger(LogDebug, LogFile::open(logPath));
    using Reply = std::string (controllerRequests::*)(controllerMessageWriter*, const deviceRecord&,
                                                      std::uint32_t, const std::string&);
    struct Case {
        Reply reply;
        const char* action;
        const char* line;
    };
    // Each reply, its action and its exact log line. The comparison is case-sensitive, and the
    // route-entries line differs from the rest in its capitals.
    const Case cases[] = {
        {&controllerRequests::responseUpdateCipherSpec, "UpdateCipherSpecResponse",
         "Agent: client ==> server -- updateCipherSpecResponse"},
        {&controllerRequests::responseSetZantiVpnConfig, "SetZantiVpnConfigResponse",
         "Agent: client ==> server -- setZantiVpnConfigResponse"},
        {&controllerRequests::responseUserConfig, "UpdateUserConfigResponse",
         "Agent: client ==> server -- updateUserConfigResponse"},
        {&controllerRequests::responseConfigApplicationClient, "ConfigApplicationClientResponse",
         "Agent: client ==> server -- configApplicationClientResponse"},
        {&controllerRequests::responseConfigRouteEntries, "ConfigRouteEntriesResponse",
         "Agent: Client ==> Server -- configRouteEntriesResponse"},
        {&controllerRequests::responseRenegotiateVpnConnection, "RenegotiateVpnConnectionResponse",
         "Agent: client ==> server -- renegotiateVpnConnectionResponse"},
        {&controllerRequests::responseReset, "ResetResponse",
         "Agent: client ==> server -- resetResponse"},
    };
    // The replies go out as sequences 100 to 106 but move the counter to 7, so the bind after them
    // carries 8, as the Send Packet check expects.
    std::uint32_t sequence = 100;
    for (const auto& c : cases)
        ASSERT_EQ((requests_.*c.reply)(conn_.get(), device(), sequence++, "id"), "");
    ASSERT_EQ(requests_.requestBindCloudBox(conn_.get(), device(), user()), "");
    ASSERT_EQ(requests_.heartBeat(conn_.get()), "");
    ASSERT_TRUE(sim_->waitForMessages(9, 5s));
    resetFileLoggers();

    std::ifstream in(logPath);
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    // The temporary file is removed once its text is held in memory.
    std::remove(logPath.c_str());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_NE(log.find(cases[i].line), std::string::npos) << cases[i].line;
        EXPECT_EQ(nlohmann::json::parse(message(i + 1).body)["action"], cases[i].action);
        EXPECT_EQ(message(i + 1).sequence, 100 + i);
    }
    EXPECT_NE(log.find("Agent: client ==> server -- bindCloudBoxRequest"), std::string::npos);
    EXPECT_NE(log.find("Agent: client ==> server -- heartBeatRequest"), std::string::npos);
    EXPECT_NE(log.find("Send Packet: Sequence: 8, Command: 3, Content: "), std::string::npos);
    // The password went over the wire but never into the log.
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    // Message 8 is the bind request, which carries the password.
    EXPECT_NE(message(8).body.find("s3cret"), std::string::npos);
}

// A default-constructed instance makes its own ids. The pattern requires version digit 1 and a
// variant digit of 8, 9, a or b, as in an RFC 4122 time-based UUID.
TEST_F(Requests, DefaultRequestIdIsATimeBasedUuid) {
    controllerRequests fresh;
    ASSERT_EQ(fresh.requestStsInfo(conn_.get(), device()), "");
    const auto id = nlohmann::json::parse(message(1).body)["requestId"].get<std::string>();
    EXPECT_TRUE(std::regex_match(
        id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    EXPECT_EQ(message(1).sequence, 1u);  // the first message of a counter carries 1
}

// An empty generated id makes the request fail, and so does a null connection. Both fail before
// anything is written, yet each consumes a counter value: the counter reads 2 and the next
// heartbeat carries 3.
TEST_F(Requests, FailuresBeforeSendingStillAdvanceTheCounterAndSendNothing) {
    controllerRequests noIds([] { return std::string(); });
    EXPECT_NE(noIds.requestStsInfo(conn_.get(), device()), "");
    EXPECT_NE(noIds.requestStsInfo(nullptr, device()), "");
    EXPECT_EQ(noIds.sendSequence(), 2u);
    // The heartbeat has no request id, so the empty generator does not stop it.
    ASSERT_EQ(noIds.heartBeat(conn_.get()), "");
    // The connection keeps its order: the first message the controller reads
    // is the heartbeat sent after both failures, so neither of them went out.
    EXPECT_EQ(message(1).sequence, 3u);
    EXPECT_EQ(sim_->messages().front().sequence, 3u);
    EXPECT_EQ(sim_->messages().size(), 1u);
}

TEST_F(Requests, ConcurrentSendersNeverInterleaveAndNumberInOrder) {
    // Four threads send 25 messages each: odd threads send heartbeats and even threads StsInfo
    // requests.
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                if (t % 2)
                    requests_.heartBeat(conn_.get());
                else
                    requests_.requestStsInfo(conn_.get(), device());
            }
        });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(sim_->waitForMessages(kThreads * kEach, 10s));
    const auto all = sim_->messages();
    // Sequences must run 1 to 100 in arrival order, so numbering and writing are not reordered
    // across threads. Each command-7 body must also parse whole, which would fail if writes
    // interleaved.
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].sequence, i + 1);
        if (all[i].command == 7) {
            EXPECT_TRUE(nlohmann::json::accept(all[i].body));
        }
    }
}

}  // namespace
}  // namespace mirel::test
