// The controller connection against the simulator: TLS verification, framing
// of incoming messages, the reader's idle limit, stop and failure paths, and
// the send path's write deadline.
#include <sys/socket.h>

#include <thread>

#include "tests/controller/controller_test_support.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"

#include "mirel/controller/control_header.h"

namespace mirel::test {
namespace {

// --- TLS: accepted only for the right CA and the right name

class TlsConnect : public SimFixture {};

TEST_F(TlsConnect, AcceptsTheConfiguredCaAndName) {
    auto r = tlsConnect("127.0.0.1", port(), testSettings());
    EXPECT_EQ(r.error, "");
    ASSERT_TRUE(r.conn);
    EXPECT_TRUE(sim_->waitForEstablished(1, 5s));
}

TEST_F(TlsConnect, RefusesWhatTheConfigurationDoesNotTrust) {
    sim::TestPkiOptions otherCa;
    otherCa.dnsNames = {kServerName};
    struct Case {
        const char* what;
        std::string caPem;
        std::string serverName;
    };
    const Case cases[] = {
        {"other CA", sim::makeTestPki(otherCa).caPem, kServerName},
        {"other name", testPki().caPem, "other.mirel.test"},
        {"parent domain only", testPki().caPem, "mirel.test"},
        {"unparsable CA", "-----BEGIN CERTIFICATE-----\nnot base64\n", kServerName},
        {"no CA", "", kServerName},
        {"no server name", testPki().caPem, ""},
    };
    for (const auto& c : cases) {
        auto settings = testSettings();
        settings.caPem = c.caPem;
        settings.serverName = c.serverName;
        auto r = tlsConnect("127.0.0.1", port(), settings);
        EXPECT_FALSE(r.conn) << c.what;
        EXPECT_NE(r.error, "") << c.what;
    }
    EXPECT_EQ(sim_->establishedConnections(), 0);
}

TEST_F(TlsConnect, ChecksTheServerNameAlsoWhenAnIpLiteralIsDialled) {
    // A certificate valid for the address dialled but not for the configured
    // name must be refused; the name is what counts.
    sim::TestPkiOptions ipOnly;
    ipOnly.dnsNames = {"somewhere.else.test"};
    ipOnly.ipAddresses = {"127.0.0.1"};
    const auto pki = sim::makeTestPki(ipOnly);
    sim::ControllerSim::Options o;
    o.certPem = pki.serverCertPem;
    o.keyPem = pki.serverKeyPem;
    startSim(o);
    auto settings = testSettings();
    settings.caPem = pki.caPem;
    auto r = tlsConnect("127.0.0.1", port(), settings);
    EXPECT_FALSE(r.conn);
    EXPECT_NE(r.error.find("verif"), std::string::npos) << r.error;
}

TEST_F(TlsConnect, RefusesAnExpiredCertificate) {
    sim::TestPkiOptions expired;
    expired.dnsNames = {kServerName};
    expired.notBefore = -48h;
    expired.notAfter = -24h;
    const auto pki = sim::makeTestPki(expired);
    sim::ControllerSim::Options o;
    o.certPem = pki.serverCertPem;
    o.keyPem = pki.serverKeyPem;
    startSim(o);
    auto settings = testSettings();
    settings.caPem = pki.caPem;
    EXPECT_FALSE(tlsConnect("127.0.0.1", port(), settings).conn);
}

TEST_F(TlsConnect, OneBoundCoversDialAndHandshake) {
    sim::ControllerSim::Options o;
    o.handshake = false;  // accepts TCP, never answers the handshake
    startSim(o);
    auto settings = testSettings();
    settings.dialTimeout = 400ms;
    const auto start = Clock::now();
    auto r = tlsConnect("127.0.0.1", port(), settings);
    const auto took = Clock::now() - start;
    EXPECT_FALSE(r.conn);
    EXPECT_NE(r.error.find("timeout"), std::string::npos) << r.error;
    EXPECT_GE(took, 350ms);
    EXPECT_LT(took, 3s);
}

TEST_F(TlsConnect, ReportsARefusedPort) {
    const std::string p = port();
    sim_->stop();
    auto r = tlsConnect("127.0.0.1", p, testSettings());
    EXPECT_FALSE(r.conn);
    EXPECT_NE(r.error.find("refused"), std::string::npos) << r.error;
}

// --- framing of incoming messages

class Framing : public SimFixture {};

TEST_F(Framing, MessageSentOneByteAtATimeIsHandledOnceWhole) {
    connect();
    sim_->setWriteMode(sim::ControllerSim::WriteMode::OneByteAtATime);
    const std::string m = sim::simFrame(4, 11, R"({"code": 200, "message": "success"})");
    ASSERT_TRUE(sim_->pushRaw(m));
    ASSERT_TRUE(sink_->waitForCount("bind", 1, 10s));
    // Messages are handled in arrival order: once a later one is handled,
    // every byte before it has been.
    ASSERT_TRUE(sim_->push(9, 12, "{}"));
    ASSERT_TRUE(sink_->waitForCount("unknown", 1, 10s));
    const auto got = sink_->eventsOf("bind");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, m);
    EXPECT_EQ(got[0].conn, conn_.get());
}

TEST_F(Framing, CoalescedMessagesAreEachHandledAndATrailingPartWaits) {
    connect();
    const std::string a = sim::simFrame(8, 1, R"({"action": "A"})");
    const std::string b = sim::simFrame(5, 2, R"({"action": "B"})");
    const std::string c = sim::simFrame(8, 3, R"({"action": "C"})");
    const std::string d = sim::simFrame(5, 4, R"({"action": "D"})");
    ASSERT_TRUE(sim_->pushRaw(a + b + c + d.substr(0, 15)));
    ASSERT_TRUE(sink_->waitForCount("response", 2, 5s));
    ASSERT_TRUE(sink_->waitForCount("request", 1, 5s));
    EXPECT_EQ(sink_->events().size(), 3u);
    // A message after the rest of d, handled, shows everything before it was:
    // the trailing part must have waited for its rest and come out once, whole.
    const std::string e = sim::simFrame(9, 5, "{}");
    ASSERT_TRUE(sim_->pushRaw(d.substr(15) + e));
    ASSERT_TRUE(sink_->waitForCount("unknown", 1, 5s));
    EXPECT_EQ(sink_->eventsOf("request").size(), 2u);
    std::vector<std::string> seen;
    for (auto& ev : sink_->events()) seen.push_back(ev.message);
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> expected{a, b, c, d, e};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
}

TEST_F(Framing, MessageLongerThanOneReadIsAssembled) {
    connect();
    std::string body = R"({"blob": ")" + std::string(20000, 'q') + R"("})";
    const std::string m = sim::simFrame(8, 77, body);
    ASSERT_TRUE(sim_->pushRaw(m));
    ASSERT_TRUE(sink_->waitForCount("response", 1, 5s));
    EXPECT_EQ(sink_->eventsOf("response")[0].message, m);
}

TEST_F(Framing, HeaderAloneWaitsForItsBody) {
    connect();
    const std::string m = sim::simFrame(8, 5, R"({"x": 1})");
    ASSERT_TRUE(sim_->pushRaw(m.substr(0, 12)));
    EXPECT_TRUE(sink_->events().empty());
    // The header alone must not come out as a bare message of its own: with a
    // later message handled, the events are exactly the whole one and that.
    const std::string later = sim::simFrame(9, 6, "{}");
    ASSERT_TRUE(sim_->pushRaw(m.substr(12) + later));
    ASSERT_TRUE(sink_->waitForCount("unknown", 1, 5s));
    ASSERT_EQ(sink_->eventsOf("response").size(), 1u);
    EXPECT_EQ(sink_->eventsOf("response")[0].message, m);
    EXPECT_EQ(sink_->events().size(), 2u);
}

TEST_F(Framing, DispatchByCommand) {
    connect();
    // Heartbeat responses are only logged; every command without a handler
    // goes to the unknown-message handler; invalid JSON is still dispatched.
    ASSERT_TRUE(sim_->push(2, 1, ""));
    for (std::uint8_t cmd : {0, 1, 3, 6, 7, 9, 255}) ASSERT_TRUE(sim_->push(cmd, cmd, "{}"));
    ASSERT_TRUE(sim_->push(8, 40, "{not json"));
    ASSERT_TRUE(sim_->push(8, 41, ""));  // a bare 12-byte message
    ASSERT_TRUE(sim_->push(5, 42, R"({"action": "ResetRequest"})"));
    ASSERT_TRUE(sim_->push(4, 43, R"({"code": 200})"));
    ASSERT_TRUE(sink_->waitForCount("unknown", 7, 5s));
    ASSERT_TRUE(sink_->waitForCount("response", 2, 5s));
    ASSERT_TRUE(sink_->waitForCount("request", 1, 5s));
    ASSERT_TRUE(sink_->waitForCount("bind", 1, 5s));
    // A last message, handled, shows every earlier one was (arrival order).
    ASSERT_TRUE(sim_->push(9, 44, "{}"));
    ASSERT_TRUE(sink_->waitForCount("unknown", 8, 5s));
    EXPECT_EQ(sink_->events().size(), 12u);
    bool sawInvalid = false, sawBare = false;
    for (auto& e : sink_->eventsOf("response")) {
        sawInvalid |= e.message == sim::simFrame(8, 40, "{not json");
        sawBare |= e.message.size() == kControlHeaderSize;
    }
    EXPECT_TRUE(sawInvalid);
    EXPECT_TRUE(sawBare);
    EXPECT_TRUE(sink_->eventsOf("failed").empty());
}

// --- reader lifetime

class Reader : public SimFixture {};

TEST_F(Reader, StopEndsTheReaderPromptlyWithoutAFailureEvent) {
    for (int round = 0; round < 3; ++round) {
        sink_ = std::make_shared<RecordingSink>();
        auto conn = connect();
        ASSERT_TRUE(conn);
        std::this_thread::sleep_for(100ms);
        const auto start = Clock::now();
        conn->stop();
        EXPECT_LT(Clock::now() - start, 2500ms) << "round " << round;
        EXPECT_EQ(conn->runningTasks(), 0);
        // The reader counts itself out before it decides whether to report;
        // once it has fully ended, a failure report would already be posted.
        ASSERT_TRUE(testing::eventually([&] { return conn->readersEnded() == 1; }))
            << "round " << round;
        EXPECT_EQ(conn->failuresReported(), 0) << "round " << round;
        EXPECT_TRUE(sink_->eventsOf("failed").empty()) << "round " << round;
        conn->stop();                       // a second stop is harmless
        EXPECT_FALSE(conn->startReader());  // a stopped connection starts nothing
        conn_.reset();
    }
}

TEST_F(Reader, IdleLimitEndsTheConnectionWithCode1AndAnyByteRestartsIt) {
    auto settings = testSettings();
    settings.idleLimit = 800ms;
    sim_->setSilent(true);
    connect(settings);
    // A lone byte (part of a header) every 300 ms keeps the connection alive.
    const std::string header = sim::simFrame(8, 1, std::string(50, 'x'));
    // Each byte is seen read before the next gap starts, so the gaps measured
    // are the reader's, not the sender's.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(sim_->pushRaw(header.substr(i, 1)));
        ASSERT_TRUE(testing::eventually([&] { return conn_->bytesReceived() == i + 1u; }))
            << "byte " << i;
        EXPECT_TRUE(sink_->eventsOf("failed").empty()) << "byte " << i;
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(conn_->bytesReceived(), 6u);
    EXPECT_EQ(conn_->failuresReported(), 0);
    EXPECT_TRUE(sink_->eventsOf("failed").empty());
    const auto quiet = Clock::now();
    ASSERT_TRUE(sink_->waitForCount("failed", 1, 10s));
    EXPECT_GE(Clock::now() - quiet, 450ms);
    EXPECT_EQ(sink_->eventsOf("failed")[0].code, 1);
    EXPECT_EQ(conn_->runningTasks(), 0);
}

TEST_F(Reader, PeerCloseOrResetEndsTheReaderAtOnceWithCode1) {
    for (bool reset : {false, true}) {
        testing::LogCapture log;
        sink_ = std::make_shared<RecordingSink>();
        connect();  // production idle limit: only the close can end it this fast
        const auto start = Clock::now();
        ASSERT_TRUE(sim_->closeAbruptly(reset));
        ASSERT_TRUE(sink_->waitForCount("failed", 1, 5s)) << "reset " << reset;
        EXPECT_LT(Clock::now() - start, 3s);
        EXPECT_EQ(sink_->eventsOf("failed")[0].code, 1);
        EXPECT_EQ(sink_->eventsOf("failed")[0].conn, conn_.get());
        // What ended it was the close, not the idle limit.
        EXPECT_NE(log.text().find("Error occurs when read: "), std::string::npos) << log.text();
        EXPECT_EQ(log.text().find("nothing received from the controller"), std::string::npos);
        conn_->stop();
        conn_.reset();
    }
}

TEST_F(Reader, OversizedBodyLengthEndsTheConnectionWithCode1) {
    connect();
    controlHeader h;
    h.BodyLength = 16u * 1024 * 1024 + 1;
    h.Command = 8;
    ASSERT_TRUE(sim_->pushRaw(h.encode() + "xxxx"));
    ASSERT_TRUE(sink_->waitForCount("failed", 1, 5s));
    EXPECT_EQ(sink_->eventsOf("failed")[0].code, 1);
    EXPECT_TRUE(sink_->eventsOf("response").empty());
}

TEST_F(Reader, ExactlyTheCapIsStillAccepted) {
    auto settings = testSettings();
    settings.maxBodyLength = 3000;
    connect(settings);
    ASSERT_TRUE(sim_->push(8, 1, std::string(3000, 'y')));
    ASSERT_TRUE(sink_->waitForCount("response", 1, 5s));
    EXPECT_TRUE(sink_->eventsOf("failed").empty());
}

TEST_F(Reader, FailureTaskMayStopTheConnection) {
    // The agent's failure action stops the connection from the failure task;
    // that must not deadlock with the reader that reported it.
    std::atomic<bool> stopped{false};
    sink_->onFailed = [&](const std::shared_ptr<ControllerConnection>& c) {
        c->stop();
        stopped = true;
    };
    connect();
    ASSERT_TRUE(sim_->closeAbruptly(false));
    ASSERT_TRUE(sink_->waitForCount("failed", 1, 5s));
    for (int i = 0; i < 100 && !stopped; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(stopped);
}

// --- send path

class SendPath : public SimFixture {};

TEST_F(SendPath, AStalledPeerFailsTheWriteWithinItsDeadlineAndCode1) {
    sim::ControllerSim::Options o;
    o.certPem = testPki().serverCertPem;
    o.keyPem = testPki().serverKeyPem;
    o.receiveBufferBytes = 4096;
    startSim(o);
    auto settings = testSettings();
    settings.writeDeadline = 300ms;
    connect(settings);
    sim_->setReading(false);
    const std::string big = encodeControlMessage(7, 1, std::string(256 * 1024, 'z'));
    std::string error;
    const auto start = Clock::now();
    for (int i = 0; i < 200 && error.empty(); ++i) error = conn_->sendMessageToController(big);
    EXPECT_NE(error.find("timeout"), std::string::npos) << error;
    EXPECT_LT(Clock::now() - start, 30s);
    ASSERT_TRUE(sink_->waitForCount("failed", 1, 5s));
    EXPECT_EQ(sink_->eventsOf("failed")[0].code, 1);
}

}  // namespace
}  // namespace mirel::test
