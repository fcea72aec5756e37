// The whole road of one connection, for real, in two network namespaces: sign-in
// and configuration load against the controller simulator, the helper bringing
// the tunnel up, traffic through the access server simulator, quality figures,
// a dead server, a lost desktop program.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <future>
#include <set>

#include "tests/support/netns.h"
#include "tests/support/road_run.h"
#include "tools/dns_responder/dns_responder.h"
#include "tools/tcp_transfer/tcp_transfer.h"

namespace mirel::test {
namespace {

using namespace std::chrono_literals;

class RoadNetns : public ::testing::Test {
  protected:
    void SetUp() override {
        MIREL_REQUIRE_ROOT();
        client_ = std::make_unique<NetNamespace>();
        gateway_ = std::make_unique<NetNamespace>();
        connectVeth(*gateway_, std::string(kRoadServerIp) + "/24", *client_, "10.199.50.2/24",
                    "veth-gw", "veth-cl");
    }

    // Starts the road and waits for the tunnel.
    std::unique_ptr<RoadRun> connected(RoadOptions options = {}) {
        auto road = std::make_unique<RoadRun>(*client_, *gateway_, options);
        road->startDriver();
        EXPECT_TRUE(road->waitForLine("driver: tunnel connected", 40s)) << road->transcript();
        return road;
    }

    std::unique_ptr<NetNamespace> client_, gateway_;
};

struct qualityFigures {
    double inRtt = -1, outRtt = -1;
    long long inLoss = -1, outLoss = -1, rx = -1, tx = -1;
};

std::optional<qualityFigures> parseQuality(const std::string& line) {
    qualityFigures q;
    const auto at = line.find("quality: ");
    if (at == std::string::npos ||
        std::sscanf(line.c_str() + at,
                    "quality: in-band rtt %lf ms loss %lld %%, out-band rtt %lf ms loss %lld %%, "
                    "rx %lld B, tx %lld B",
                    &q.inRtt, &q.inLoss, &q.outRtt, &q.outLoss, &q.rx, &q.tx) != 6)
        return std::nullopt;
    return q;
}

// With the helper's tun offloads on (super-packets cut and joined) and forced off.
class RoadTraffic : public RoadNetns, public ::testing::WithParamInterface<bool> {};

// Ten megabytes one way over one TCP connection, the bytes and their order
// checked by their digest at the other end.
void expectTransfer(NetNamespace& from, NetNamespace& to, const char* toAddress) {
    UniqueFd listener;
    std::uint16_t port = 0;
    to.runInside([&] { listener = sim::listenTcp(toAddress, 0, &port); });
    ASSERT_TRUE(listener);
    auto received =
        std::async(std::launch::async, [&] { return sim::receiveOne(listener.get(), 60s); });
    sim::transferSummary sent;
    from.runInside([&] { sent = sim::sendRandom(toAddress, port, 10u << 20, 60s); });
    const auto got = received.get();
    EXPECT_EQ(sent.error, "");
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(sent.bytes, 10u << 20);
    EXPECT_EQ(got.bytes, sent.bytes);
    EXPECT_EQ(got.sha256, sent.sha256);
}

TEST_P(RoadTraffic, PingAndTenMegabytesEachWayCrossTheTunnelUnchanged) {
    RoadOptions options;
    options.tunOffloads = GetParam();
    auto road = connected(options);
    ASSERT_FALSE(HasFailure());
    const auto ping = client_->exec({"ping", "-c", "3", "-i", "0.2", "-W", "2", kRoadBehindServer});
    EXPECT_EQ(ping.status, 0) << ping.output;

    expectTransfer(*client_, *gateway_, kRoadBehindServer);
    EXPECT_GT(road->accessServer().counters().dataOpened.load(),
              7000u);  // it went through the tunnel
    EXPECT_EQ(road->accessServer().counters().dataFailed.load(), 0u);
    const auto sentBefore = road->accessServer().counters().dataSent.load();
    expectTransfer(*gateway_, *client_, "10.199.100.2");
    EXPECT_GT(road->accessServer().counters().dataSent.load() - sentBefore, 7000u);

    road->sendLine("stop");
    EXPECT_EQ(road->waitExit(20s), std::optional<int>(0)) << road->transcript();
    EXPECT_TRUE(road->waitForLine("driver: Logout -> {\"code\":200", 1s)) << road->transcript();
}

INSTANTIATE_TEST_SUITE_P(TunOffloads, RoadTraffic, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "On" : "ForcedOff"; });

// The controller pushes a DNS server its routes (10.199.60.0/24) cover and two
// they leave out, one private and one public. The tunnel carries the pushed
// routes and nothing else: the covered server is asked through it, the others
// over the client's normal network (here a default route to the gateway's end
// of the veth link, where they answer too); no route for them enters the tunnel
// and the access server sees none of their questions.
TEST_F(RoadNetns, PushedDnsServersGoThroughTheTunnelOnlyWhereThePushedRoutesCoverThem) {
    const std::string covered = "10.199.60.53";
    const std::vector<std::string> uncovered{"10.8.0.53", "8.8.8.8"};
    client_->ip({"route", "add", "default", "via", kRoadServerIp});
    RoadOptions options;
    options.dnsNames = {{"intranet.mirel.test", kRoadBehindServer}};
    options.adjustConversation = [&](sim::ConversationScript& script) {
        script.dnsAddress = covered + "," + uncovered[0] + "," + uncovered[1];
    };
    auto road = connected(options);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(road->pushedDnsServers().size(), 3u);

    // The helper's routes are the pushed one and the in-band probe's (beside the
    // host route to the access server).
    std::set<std::string> marked;
    for (const auto& route : client_->ipJson({"route", "show", "proto", "118"}))
        if (route.value("dst", "") != kRoadServerIp)
            marked.insert(route.value("dst", ""));
    EXPECT_EQ(marked, (std::set<std::string>{"10.199.60.0/24", "169.254.201.201"}));

    const auto deviceTowards = [&](const std::string& server) {
        const auto way = client_->ipJson({"route", "get", server});
        return way.empty() ? std::string() : way[0].value("dev", "");
    };
    const auto ask = [&](const std::string& server) {
        sim::dnsAnswer answer;
        client_->runInside([&] { answer = sim::askDns(server, "intranet.mirel.test", 5s); });
        EXPECT_EQ(answer.address, std::optional<std::string>(kRoadBehindServer)) << answer.error;
        EXPECT_EQ(road->dnsQuestionsAt(server), 1);
    };
    {
        SCOPED_TRACE(covered);
        EXPECT_EQ(deviceTowards(covered).rfind("velmora", 0), 0u) << deviceTowards(covered);
        const auto openedBefore = road->accessServer().counters().dataOpened.load();
        ask(covered);
        EXPECT_GT(road->accessServer().counters().dataOpened.load(), openedBefore);
    }
    for (const auto& server : uncovered) {
        SCOPED_TRACE(server);
        EXPECT_EQ(deviceTowards(server), "veth-cl");
        ask(server);
    }
    // Asked from the tunnel's address through the tunnel, from the veth link's
    // address around it; nothing reached the access server for another destination.
    EXPECT_EQ(road->dnsAnswers(),
              (std::vector<std::string>{
                  "dns: 10.199.60.53 answered intranet.mirel.test A 10.199.60.1 to 10.199.100.2",
                  "dns: 10.8.0.53 answered intranet.mirel.test A 10.199.60.1 to 10.199.50.2",
                  "dns: 8.8.8.8 answered intranet.mirel.test A 10.199.60.1 to 10.199.50.2"}));
    EXPECT_EQ(road->accessServer().counters().offRoute.load(), 0u);

    road->sendLine("stop");
    EXPECT_EQ(road->waitExit(20s), std::optional<int>(0)) << road->transcript();
    EXPECT_TRUE(road->clientIsClean());
    EXPECT_TRUE(client_->ipJson({"route", "show", "proto", "118"}).empty())
        << "the helper's routes went with the tunnel";
}

TEST_F(RoadNetns, NoOkFromTheAccessServerEndsTheStartWithCode56) {
    RoadOptions options;
    options.accessServerFaults.noOk = true;
    options.onlineWaitMs = 1000;
    RoadRun road(*client_, *gateway_, options);
    road.startDriver();
    EXPECT_TRUE(road.waitForLine("driver: helper reported process status 56", 40s))
        << road.transcript();
    EXPECT_EQ(road.waitExit(30s), std::optional<int>(5)) << road.transcript();
    EXPECT_TRUE(road.linesWith("tunnel connected").empty());
    EXPECT_TRUE(road.waitForLine("driver: helper exited with status 1", 1s)) << road.transcript();
    EXPECT_GE(road.accessServer().counters().goodAnswers.load(),
              1u);  // the challenge was answered right
    EXPECT_TRUE(road.clientIsClean());
}

TEST_F(RoadNetns, QualityNotificationsCarryPlausibleFigures) {
    auto road = connected();
    ASSERT_FALSE(HasFailure());
    // Some traffic between the records, so the byte counts move.
    const auto ping =
        client_->exec({"ping", "-c", "10", "-i", "0.1", "-s", "1000", kRoadBehindServer});
    EXPECT_EQ(ping.status, 0) << ping.output;
    const auto third = road->waitForLine("driver: quality:", 30s, 3);
    ASSERT_TRUE(third) << road->transcript();
    const auto lines = road->linesWith("driver: quality:");
    long long lastTx = -1;
    for (const auto& line : lines) {
        const auto q = parseQuality(line);
        ASSERT_TRUE(q) << line;
        EXPECT_GE(q->inRtt, 0) << line;
        EXPECT_LT(q->inRtt, 300) << line;  // a reply later than the limit would not count
        EXPECT_GE(q->outRtt, 0) << line;
        EXPECT_LT(q->outRtt, 1000) << line;
        EXPECT_EQ(q->inLoss, 0) << line;  // a healthy server answers every probe
        EXPECT_EQ(q->outLoss, 0) << line;
        EXPECT_GT(q->rx, 0) << line;       // at least the probe replies
        EXPECT_GE(q->tx, lastTx) << line;  // counts of a running device only grow
        lastTx = q->tx;
    }
    EXPECT_GT(parseQuality(lines.back())->tx, 10 * 1000);  // the pings were counted
}

TEST_F(RoadNetns, ADeadAccessServerIsReportedAndExcludedFromTheNextLoad) {
    auto road = connected();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(road->waitForLine("driver: quality:", 20s)) << road->transcript();
    sim::Faults dead;
    dead.silent = true;
    road->accessServer().setFaults(dead);
    // Eight cycles of total in-band loss (under a second each with these timings).
    ASSERT_TRUE(road->waitForLine("driver: notification 4:", 40s)) << road->transcript();
    const auto lost = road->linesWith("driver: quality:");
    ASSERT_FALSE(lost.empty());
    EXPECT_EQ(parseQuality(lost.back())->inLoss, 100) << lost.back();
    // The driver loads the configuration again: the request names the dead server.
    const auto excluded = road->controller().waitForMessage(
        [](const sim::SimMessage& m) {
            const auto body = nlohmann::json::parse(m.body, nullptr, false);
            return body.is_object() && body.value("action", "") == "GetAccessServersRequest" &&
                   body.contains("excludeAccessServers");
        },
        20s);
    ASSERT_TRUE(excluded) << road->transcript();
    const auto body = nlohmann::json::parse(excluded->body);
    EXPECT_EQ(body["excludeAccessServers"], nlohmann::json::array({kRoadServerIp}))
        << excluded->body;
}

TEST_F(RoadNetns, TheHelperEndsWithStatusOneAndCleansUpWhenHeartbeatsStop) {
    RoadOptions options;
    options.watchdogTimeoutMs = 1500;
    auto road = connected(options);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(road->clientHasDevice());
    ASSERT_TRUE(road->clientHasRoute(kRoadServerIp));
    // A frozen desktop program: its sockets and the helper's input stay open,
    // only the heartbeats stop.
    ASSERT_EQ(::kill(road->driverPid(), SIGSTOP), 0);
    bool clean = false;
    for (int i = 0; i < 150 && !clean; ++i) {
        std::this_thread::sleep_for(100ms);
        clean = road->clientIsClean();
    }
    ::kill(road->driverPid(), SIGCONT);
    EXPECT_TRUE(clean) << "device, included route and host route removed after the watchdog";
    EXPECT_TRUE(road->waitForLine("driver: helper exited with status 1", 20s))
        << road->transcript();
}

}  // namespace
}  // namespace mirel::test
