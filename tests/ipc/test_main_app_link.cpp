// The desktop program's end of the loopback link, driven by a hand-made client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ipc_test_support.h"
#include "mirel/ipc/link_token.h"
#include "tests/support/log_capture.h"

namespace mirel {
namespace {

using namespace mirel::testing;

class MainAppLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        token_ = newLinkToken();
        link_ = std::make_unique<mainAppLink>(settings_, sink_);
        link_->setLinkToken(token_);
        ASSERT_TRUE(link_->mainAppListen());
        ASSERT_NE(link_->localPort(), 0);
    }

    // A client that has presented the token and read the tunnel info that comes first.
    std::unique_ptr<rawClient> admittedClient() {
        const int before = link_->admittedConnections();
        auto client = std::make_unique<rawClient>(link_->localPort());
        EXPECT_TRUE(client->sendFrame(ipcTypeLinkToken, token_));
        EXPECT_TRUE(eventually([&] { return link_->admittedConnections() == before + 1; }));
        return client;
    }

    loopbackSettings settings_ = fastSettings();
    recordingMainSink sink_;
    std::string token_;
    std::unique_ptr<mainAppLink> link_;
};

TEST_F(MainAppLinkTest, ConnectionWithoutTokenGetsNothingAndIsClosedAfterTheTimeout) {
    link_->updateTunnelInfo(sampleTunnelInfo());
    rawClient client(link_->localPort());
    ASSERT_TRUE(client.connected());
    const auto start = Clock::now();
    int frames = -1;
    // Tunnel info is waiting and heartbeats run every 100 ms for admitted
    // helpers: none of it may reach this connection.
    EXPECT_TRUE(client.closedWithin(5000ms, &frames));
    EXPECT_EQ(frames, 0);
    EXPECT_GE(Clock::now() - start, 400ms);
    EXPECT_EQ(link_->admittedConnections(), 0);
}

TEST_F(MainAppLinkTest, WrongOrMisplacedTokenIsRefusedAtOnce) {
    link_->updateTunnelInfo(sampleTunnelInfo());
    struct Case {
        const char* name;
        std::string first;
    };
    const Case cases[] = {
        {"wrong token", encodeIpcFrame(ipcTypeLinkToken, newLinkToken())},
        {"empty token", encodeIpcFrame(ipcTypeLinkToken, "")},
        {"other frame first", encodeIpcFrame(ipcTypeOuterEvent, "OuterEvent(StartVPNSuccess)") +
                                  encodeIpcFrame(ipcTypeLinkToken, token_)},
    };
    for (const auto& c : cases) {
        rawClient client(link_->localPort());
        ASSERT_TRUE(client.sendBytes(c.first)) << c.name;
        int frames = -1;
        EXPECT_TRUE(client.closedWithin(5000ms, &frames)) << c.name;
        EXPECT_EQ(frames, 0) << c.name;
    }
    EXPECT_EQ(link_->admittedConnections(), 0);
    EXPECT_TRUE(sink_.events().empty());
}

TEST_F(MainAppLinkTest, NoTokenSetMeansNobodyIsAdmitted) {
    link_->setLinkToken("");
    rawClient client(link_->localPort());
    ASSERT_TRUE(client.sendFrame(ipcTypeLinkToken, ""));
    EXPECT_TRUE(client.closedWithin(5000ms));
    EXPECT_EQ(link_->admittedConnections(), 0);
}

TEST_F(MainAppLinkTest, FirstFrameAfterAuthenticationIsTheLatestTunnelInfo) {
    link_->updateTunnelInfo(sampleTunnelInfo("198.51.100.1"));
    link_->updateTunnelInfo(sampleTunnelInfo("198.51.100.2"));
    rawClient client(link_->localPort());
    ASSERT_TRUE(client.sendFrame(ipcTypeLinkToken, token_));
    auto first = client.readFrame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, ipcTypeTunnelInfo);
    EXPECT_EQ(first->payload, sampleTunnelInfo("198.51.100.2").toJson());
    auto second = client.readFrame();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->type, ipcTypeHeartbeat);
    EXPECT_EQ(second->payload, "Hello");

    // A later update reaches the admitted helper.
    link_->updateTunnelInfo(sampleTunnelInfo("198.51.100.3"));
    bool seen = false;
    for (int i = 0; i < 50 && !seen; ++i) {
        auto frame = client.readFrame();
        ASSERT_TRUE(frame);
        seen = frame->type == ipcTypeTunnelInfo &&
               frame->payload == sampleTunnelInfo("198.51.100.3").toJson();
    }
    EXPECT_TRUE(seen);
}

TEST_F(MainAppLinkTest, TokenAndReportsInOneWriteAreAllHandled) {
    rawClient client(link_->localPort());
    ASSERT_TRUE(client.sendBytes(encodeIpcFrame(ipcTypeLinkToken, token_) +
                                 encodeIpcFrame(ipcTypeOuterEvent, "OuterEvent(StartVPNSuccess)") +
                                 encodeIpcFrame(ipcTypeFailedServer, "203.0.113.9")));
    EXPECT_TRUE(eventually([&] { return sink_.excluded().size() == 1; }));
    EXPECT_EQ(sink_.events(), std::vector<std::string>{"OuterEvent(StartVPNSuccess)"});
}

TEST_F(MainAppLinkTest, EachReportReachesTheSink) {
    auto client = admittedClient();
    tunnelStatistic record;
    record.InBandRtt = 12.5;
    record.InBandLoss = 3;
    record.RxBytes = 1 << 20;
    ASSERT_TRUE(client->sendFrame(ipcTypeOuterEvent, "OuterEvent(StartVPNSuccess)"));
    ASSERT_TRUE(client->sendFrame(ipcTypeOuterEvent,
                                  "OuterEvent(LogoutSuccess)"));  // not the helper's to send
    ASSERT_TRUE(client->sendFrame(ipcTypeTunnelStatistic, record.toJson()));
    ASSERT_TRUE(client->sendFrame(ipcTypeVpnProcessStatus, encodeProcessStatus(-1)));
    ASSERT_TRUE(
        client->sendFrame(ipcTypeVpnProcessStatus, std::string("\x00\x14", 2)));  // too short
    ASSERT_TRUE(client->sendFrame(ipcTypeFailedServer, "203.0.113.9"));
    ASSERT_TRUE(client->sendFrame(ipcTypeFailedServer, "not an address"));
    ASSERT_TRUE(client->sendFrame(ipcTypeFailedServer, "203.0.113.9"));
    ASSERT_TRUE(client->sendFrame(ipcTypeFailedServer, "203.0.113.10"));
    ASSERT_TRUE(eventually([&] { return sink_.excluded().size() == 2; }));

    EXPECT_EQ(sink_.events(), std::vector<std::string>{"OuterEvent(StartVPNSuccess)"});
    ASSERT_EQ(sink_.statistics().size(), 1u);
    EXPECT_EQ(sink_.statistics()[0], record);
    EXPECT_EQ(sink_.excluded(), (std::vector<std::string>{"203.0.113.9", "203.0.113.10"}));

    const auto notes = sink_.notifications();
    ASSERT_EQ(notes.size(), 2u);
    const auto full = nlohmann::json::parse(notes[0]);
    EXPECT_EQ(full["code"], 6);
    EXPECT_EQ(full["extra"]["vpnProcessStatus"], -1);
    const auto short_one = nlohmann::json::parse(notes[1]);
    EXPECT_EQ(short_one["code"], 6);
    EXPECT_FALSE(short_one.contains("extra") && short_one["extra"].contains("vpnProcessStatus"));
}

TEST_F(MainAppLinkTest, ConnectionEnds) {
    struct Case {
        const char* name;
        std::string frame;
    };
    const Case cases[] = {
        {"stop report", encodeIpcFrame(ipcTypeOuterEvent, "OuterEvent(StopVPNSuccess)")},
        {"undecodable statistic",
         encodeIpcFrame(ipcTypeTunnelStatistic, "{\"inBandRtt\":\"fast\"}")},
        {"unknown type", encodeIpcFrame(200, "x")},
        {"heartbeat from the helper", encodeIpcFrame(ipcTypeHeartbeat, "Hello")},
        {"second token", encodeIpcFrame(ipcTypeLinkToken, token_)},
        // Only the header: the size alone ends the connection.
        {"oversize frame",
         encodeIpcFrame(ipcTypeTunnelStatistic, std::string((1 << 20) + 1, ' ')).substr(0, 5)},
    };
    for (const auto& c : cases) {
        auto client = admittedClient();
        ASSERT_TRUE(client->sendBytes(c.frame)) << c.name;
        EXPECT_TRUE(client->closedWithin(5000ms)) << c.name;
    }
    EXPECT_EQ(sink_.events(), std::vector<std::string>{"OuterEvent(StopVPNSuccess)"});
}

TEST_F(MainAppLinkTest, NewAuthenticatedConnectionReplacesThePreviousOne) {
    link_->updateTunnelInfo(sampleTunnelInfo("198.51.100.1"));
    rawClient old_helper(link_->localPort());
    ASSERT_TRUE(old_helper.sendFrame(ipcTypeLinkToken, token_));
    ASSERT_TRUE(old_helper.readFrame());  // its tunnel info

    // A stranger without the token changes nothing.
    rawClient stranger(link_->localPort());
    ASSERT_TRUE(stranger.sendFrame(ipcTypeLinkToken, "guess"));
    EXPECT_TRUE(stranger.closedWithin(5000ms));
    ASSERT_TRUE(old_helper.readFrame());

    rawClient new_helper(link_->localPort());
    ASSERT_TRUE(new_helper.sendFrame(ipcTypeLinkToken, token_));
    auto first = new_helper.readFrame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, ipcTypeTunnelInfo);
    EXPECT_TRUE(old_helper.closedWithin(5000ms));

    // Later parameters go to the current helper, and only there.
    link_->updateTunnelInfo(sampleTunnelInfo("198.51.100.9"));
    bool seen = false;
    for (int i = 0; i < 50 && !seen; ++i) {
        auto frame = new_helper.readFrame();
        ASSERT_TRUE(frame);
        seen = frame->type == ipcTypeTunnelInfo;
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(link_->admittedConnections(), 2);
}

TEST_F(MainAppLinkTest, HeartbeatEverySecondWithProductionTiming) {
    link_.reset();
    settings_.heartbeatInterval = loopbackSettings{}.heartbeatInterval;
    link_ = std::make_unique<mainAppLink>(settings_, sink_);
    link_->setLinkToken(token_);
    ASSERT_TRUE(link_->mainAppListen());
    rawClient client(link_->localPort());
    ASSERT_TRUE(client.sendFrame(ipcTypeLinkToken, token_));
    const auto start = Clock::now();
    std::vector<Clock::duration> arrivals;
    while (arrivals.size() < 3) {
        auto frame = client.readFrame(10000ms);
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->type, ipcTypeHeartbeat);
        arrivals.push_back(Clock::now() - start);
    }
    // Documented: one second after the start, then every second.
    EXPECT_GE(arrivals[0], 800ms);
    EXPECT_LE(arrivals[0], 5000ms);
    EXPECT_GE(arrivals[2] - arrivals[0], 1500ms);
    EXPECT_LE(arrivals[2] - arrivals[0], 10000ms);
}

// Running out of descriptors makes accept fail for a while; the listener must
// go on accepting once descriptors are free again.
TEST_F(MainAppLinkTest, AcceptFailureDoesNotEndAccepting) {
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(client);
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    std::vector<UniqueFd> fillers;
    rlimit lowered = original;
    lowered.rlim_cur = static_cast<rlim_t>(client.get() + 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (;;) {
        const int fd = ::dup(client.get());
        if (fd < 0)
            break;
        fillers.emplace_back(fd);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(link_->localPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The accept really fails (out of descriptors) before they are freed.
    EXPECT_TRUE(eventually([&] { return link_->failedAccepts() >= 1; }));
    EXPECT_EQ(link_->admittedConnections(), 0);
    fillers.clear();
    ::setrlimit(RLIMIT_NOFILE, &original);

    const std::string token_frame = encodeIpcFrame(ipcTypeLinkToken, token_);
    ASSERT_EQ(::send(client.get(), token_frame.data(), token_frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(token_frame.size()));
    EXPECT_TRUE(eventually([&] { return link_->admittedConnections() == 1; }));
    // And later connections are accepted too.
    auto later = admittedClient();
    EXPECT_TRUE(later->readFrame());
}

// A helper that dies (kill -9, its watchdog) closes its connection without a
// stop report: the sink hears the stop, once, and only from the current
// connection; a replaced or stopped one says nothing more.
TEST_F(MainAppLinkTest, HelperGoneWithoutAStopReportEndsTheTunnelOnce) {
    const std::string start = "OuterEvent(StartVPNSuccess)";
    const std::string stop = "OuterEvent(StopVPNSuccess)";
    auto started = [&] {
        auto client = admittedClient();
        EXPECT_TRUE(client->sendFrame(ipcTypeOuterEvent, start));
        return client;
    };
    auto replaced = started();
    ASSERT_TRUE(eventually([&] { return sink_.events().size() == 1; }));
    auto current = started();
    EXPECT_TRUE(replaced->closedWithin(5000ms));
    replaced.reset();
    ASSERT_TRUE(eventually([&] { return sink_.events().size() == 2; }));
    current.reset();  // the helper dies
    ASSERT_TRUE(eventually([&] { return sink_.events().size() == 3; }));
    EXPECT_EQ(sink_.events(), (std::vector<std::string>{start, start, stop}));

    auto reported = started();
    ASSERT_TRUE(reported->sendFrame(ipcTypeOuterEvent, stop));
    EXPECT_TRUE(reported->closedWithin(5000ms));
    reported.reset();
    // A later connection's report shows that everything before it was handled.
    auto last = admittedClient();
    ASSERT_TRUE(last->sendFrame(ipcTypeFailedServer, "192.0.2.1"));
    ASSERT_TRUE(eventually([&] { return !sink_.excluded().empty(); }));
    EXPECT_EQ(sink_.events(), (std::vector<std::string>{start, start, stop, start, stop}));
}

// A helper's last reports reach the desktop side, and then the helper closes
// its connection; a heartbeat written after that fails. The reader, held up by
// the sink (as on a loaded machine), still hands on every report that came
// before the close. The failed heartbeat once ended the reader before it had
// read them.
TEST_F(MainAppLinkTest, ReportsBeforeTheHelperClosedOutliveAFailedHeartbeat) {
    struct heldSink : recordingMainSink {
        void pushNotification(std::string text) override {
            entered.close();
            held.wait_for(10000ms);  // bounded, should the test fail before it lets go
            recordingMainSink::pushNotification(std::move(text));
        }
        Signal entered, held;
    } sink;
    // The link goes before the sink it calls.
    struct dropLink {
        std::unique_ptr<mainAppLink>& link;
        ~dropLink() { link.reset(); }
    } drop{link_};
    LogCapture log;
    link_ = std::make_unique<mainAppLink>(settings_, sink);
    link_->setLinkToken(token_);
    ASSERT_TRUE(link_->mainAppListen());
    auto helper = admittedClient();
    ASSERT_TRUE(helper->sendFrame(ipcTypeVpnProcessStatus, encodeProcessStatus(56)));
    // The rest waits in the socket, not in the reader's hands.
    ASSERT_TRUE(sink.entered.wait_for(10000ms));
    ASSERT_TRUE(helper->sendFrame(ipcTypeFailedServer, "198.51.100.4"));
    ASSERT_TRUE(helper->sendFrame(ipcTypeVpnProcessStatus, encodeProcessStatus(1)));
    helper.reset();
    EXPECT_TRUE(eventually([&] {
        return log.text().find("Goroutine(mainAppWriteToSock): Can't Write") != std::string::npos;
    }));
    sink.held.close();
    EXPECT_TRUE(eventually(
        [&] { return sink.notifications().size() == 2 && sink.excluded().size() == 1; }));
}

// Connections that never show the token are bounded: beyond the limit the
// oldest is closed at once, long before its token deadline.
TEST(MainAppPending, OldestConnectionWithoutTokenIsClosedBeyondTheLimit) {
    loopbackSettings settings = fastSettings();
    settings.authTimeout = 600s;
    settings.maxPendingConnections = 2;
    recordingMainSink sink;
    mainAppLink link(settings, sink);
    const std::string token = newLinkToken();
    link.setLinkToken(token);
    ASSERT_TRUE(link.mainAppListen());
    std::vector<std::unique_ptr<rawClient>> idle;
    for (int k = 0; k < 3; ++k) {
        idle.push_back(std::make_unique<rawClient>(link.localPort()));
        ASSERT_TRUE(idle.back()->connected());
    }
    EXPECT_TRUE(idle[0]->closedWithin(10000ms));
    // The two newest still wait; a helper with the token is admitted all the same.
    rawClient helper(link.localPort());
    ASSERT_TRUE(helper.sendFrame(ipcTypeLinkToken, token));
    EXPECT_TRUE(eventually([&] { return link.admittedConnections() == 1; }));
    EXPECT_TRUE(idle[1]->closedWithin(10000ms));  // pushed out by the helper's connection
    EXPECT_FALSE(idle[2]->closedWithin(200ms));
}

TEST(MainAppListen, TakesTheFirstFreePortOfTheList) {
    std::string error;
    UniqueFd taken = listenLoopback(0, error);
    ASSERT_TRUE(taken) << error;
    const int busy = localPortOf(taken.get());
    loopbackSettings settings = fastSettings();
    settings.ports = {busy, 0};
    recordingMainSink sink;
    mainAppLink link(settings, sink);
    EXPECT_TRUE(link.mainAppListen());
    EXPECT_NE(link.localPort(), 0);
    EXPECT_NE(link.localPort(), busy);
}

TEST(MainAppListen, WithoutAFreePortReportsFailureAndKeepsTrying) {
    std::string error;
    UniqueFd first = listenLoopback(0, error);
    UniqueFd second = listenLoopback(0, error);
    ASSERT_TRUE(first && second);
    const int port_a = localPortOf(first.get());
    const int port_b = localPortOf(second.get());
    loopbackSettings settings = fastSettings();
    settings.ports = {port_a, port_b};
    settings.kernelPortFallback = false;
    recordingMainSink sink;
    mainAppLink link(settings, sink);
    const std::string token = newLinkToken();
    link.setLinkToken(token);
    EXPECT_FALSE(link.mainAppListen());
    EXPECT_EQ(link.localPort(), 0);

    second.reset();
    ASSERT_TRUE(eventually([&] { return link.localPort() == port_b; }));
    rawClient client(port_b);
    ASSERT_TRUE(client.sendFrame(ipcTypeLinkToken, token));
    auto frame = client.readFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type, ipcTypeHeartbeat);
}

}  // namespace
}  // namespace mirel
