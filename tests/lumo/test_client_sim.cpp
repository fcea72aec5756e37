// The log-service client against the simulator: probe, posts, headers,
// signature, LZ4 body, error records and the retry matrix.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>

#include "mirel/shipping/lumo_client.h"
#include "sim_fixture.h"
#include "tests/support/eventually.h"

namespace {

using namespace std::chrono;
using lumotest::SimFixture;

// Each call stamps the group with the current time in whole seconds, and its two contents make a
// non-empty group, so PutLogs really sends a request.
lumo::LogGroup sampleGroup() {
    return mirel::buildLogGroup({{"sn", "dev-1"}, {"inBandLoss", "0.5"}}, "tunnelQuality",
                                static_cast<std::uint32_t>(std::time(nullptr)));
}

// A loopback port with nothing listening on it.
std::uint16_t closedPort() {
    // addr{} leaves sin_port at zero, so bind asks the kernel for any free loopback port;
    // getsockname reads back the one chosen, and closing the socket leaves that port with no
    // listener, so a connect to it is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The port comes back in network byte order; ntohs turns it into the host-order number the
    // endpoint text needs.
    return ntohs(addr.sin_port);
}

// The simulator's endpoint is an address, so the client sends through it as proxy while the Host
// header still carries the project prefix; the store fields checked below are the values the
// simulator serves.
TEST_F(SimFixture, ProbeFetchesTheStoreThroughTheProxyForm) {
    auto client = makeClient();
    lumo::LogStore store;
    EXPECT_FALSE(client->GetLogStore(config_.project, config_.logStore, &store));
    EXPECT_EQ(store.Name, config_.logStore);
    EXPECT_EQ(store.ShardCount, 2);
    EXPECT_TRUE(store.AutoSplit);
    EXPECT_EQ(store.CreateTime, 1600000000u);

    // One attempt: a successful probe is not repeated, and a GET carries no body, so it has no
    // Content-MD5.
    const auto attempts = sim_->attempts();
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].verdict, "ok");
    EXPECT_TRUE(attempts[0].proxied);
    EXPECT_EQ(attempts[0].host, config_.project + "." + sim_->endpoint());
    EXPECT_EQ(attempts[0].userAgent, lumo::kDefaultUserAgent);
    EXPECT_EQ(attempts[0].contentMd5, "");
}

TEST_F(SimFixture, PutLogsDeliversTheGroupTheSimulatorDecodes) {
    auto client = makeClient();
    const lumo::LogGroup group = sampleGroup();
    EXPECT_FALSE(client->PutLogs(config_.project, config_.logStore, group));
    const auto attempts = sim_->attempts();
    ASSERT_EQ(attempts.size(), 1u);
    // Comparing the serialized bytes below proves that the group the simulator decoded equals the
    // one sent, not just that it has the same count of logs.
    EXPECT_EQ(attempts[0].verdict, "ok");  // headers, Content-MD5, signature, LZ4, protobuf
    const auto groups = sim_->groups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].SerializeAsString(), group.SerializeAsString());
}

// A group that has a topic but no logs returns no error without any request reaching the
// simulator.
TEST_F(SimFixture, EmptyGroupSendsNothing) {
    auto client = makeClient();
    lumo::LogGroup empty;
    empty.set_topic("t");
    EXPECT_FALSE(client->PutLogs(config_.project, config_.logStore, empty));
    EXPECT_TRUE(sim_->attempts().empty());
}

TEST_F(SimFixture, WrongSecretOrTokenIsRefusedByTheSimulator) {
    auto client = makeClient();
    client->AccessKeySecret = "not-the-secret";
    auto error = client->PutLogs(config_.project, config_.logStore, sampleGroup());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->HTTPCode, 401);
    EXPECT_EQ(error->Code, "SignatureNotMatch");
    // The simulator numbers request IDs per instance, and this is the first request this fixture's
    // simulator has seen.
    EXPECT_EQ(error->RequestID, "sim-0");

    auto noToken = makeClient();
    noToken->SecurityToken = "";
    // The same store read without a token gets a different code from the simulator than a bad
    // signature does.
    error = noToken->GetLogStore(config_.project, config_.logStore);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, "InvalidSecurityToken");
}

// A host name is not sent through a proxy: the request goes to project.localhost itself, which
// some machines cannot resolve.
TEST_F(SimFixture, HostNameEndpointUsesTheProjectHost) {
    auto client = makeClient();
    client->Endpoint = "http://localhost:" + std::to_string(sim_->port());
    auto error = client->GetLogStore(config_.project, config_.logStore);
    // HTTPCode -1 marks a failure inside the client, here a lookup that never reached the
    // simulator, so the test is skipped rather than failed.
    if (error && error->HTTPCode == -1) {
        GTEST_SKIP() << "no resolver for " << config_.project << ".localhost: " << error->Message;
    }
    EXPECT_FALSE(error) << error->text();
    const auto attempts = sim_->attempts();
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_FALSE(attempts[0].proxied);
    EXPECT_EQ(attempts[0].host, config_.project + ".localhost:" + std::to_string(sim_->port()));
}

TEST_F(SimFixture, ErrorRepliesBecomeErrorRecords) {
    auto client = makeClient();
    // A scripted reply answers one attempt. A JSON error body maps onto the error record field by
    // field, with the request ID taken from the reply.
    sim_->script({{403, R"({"errorCode":"Unauthorized","errorMessage":"denied"})", {}}});
    auto error = client->PutLogs(config_.project, config_.logStore, sampleGroup());
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, (lumo::Error{403, "Unauthorized", "denied", "sim-0"}));

    sim_->script({{403, "<html>denied</html>", {{"Content-Type", "text/html"}}}});
    error = client->GetLogStore(config_.project, config_.logStore);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->HTTPCode, -1);
    EXPECT_EQ(error->Code, "ClientError");
    EXPECT_EQ(error->Message.rfind("{\n    \"RespBody\": \"\\u003chtml\\u003edenied", 0), 0u)
        << error->Message;
    EXPECT_NE(error->Message.find("\"Content-Type\": [\n            \"text/html\"\n        ]"),
              std::string::npos)
        << error->Message;
    EXPECT_NE(error->Message.find("\"HTTPCode\": 403\n}"), std::string::npos);
    // Two attempts for two calls: a 403 is not retried, whether or not its body parses.
    EXPECT_EQ(sim_->attempts().size(), 2u);
}

// Writes are retried only on 500, 502 and 503, while reads are retried on every 5xx listed; no 4xx
// is retried.
TEST_F(SimFixture, RetryMatrixByMethodAndStatus) {
    struct Case {
        const char* method;
        int status;
        bool repeated;
    };
    const Case cases[] = {
        {"POST", 500, true},  {"POST", 501, false}, {"POST", 502, true}, {"POST", 503, true},
        {"POST", 504, false}, {"POST", 403, false}, {"GET", 500, true},  {"GET", 501, true},
        {"GET", 502, true},   {"GET", 503, true},   {"GET", 504, true},  {"GET", 404, false},
    };
    auto client = makeClient();
    // The simulator keeps every attempt for the whole test, so seen holds the running total and
    // made counts only the attempts of the current case.
    size_t seen = 0;
    for (const auto& c : cases) {
        const std::string label = std::string(c.method) + " " + std::to_string(c.status);
        sim_->script({{c.status, R"({"errorCode":"Scripted","errorMessage":"x"})", {}}});
        const bool get = std::string(c.method) == "GET";
        auto error = get ? client->GetLogStore(config_.project, config_.logStore)
                         : client->PutLogs(config_.project, config_.logStore, sampleGroup());
        const auto attempts = sim_->attempts();
        const size_t made = attempts.size() - seen;
        seen = attempts.size();
        if (c.repeated) {
            EXPECT_EQ(made, 2u) << label;
            EXPECT_FALSE(error) << label;  // the second attempt gets the normal 200
        } else {
            EXPECT_EQ(made, 1u) << label;
            ASSERT_TRUE(error) << label;
            EXPECT_EQ(error->HTTPCode, c.status) << label;
            EXPECT_EQ(error->Code, "Scripted") << label;
        }
    }
}

// Three scripted 503 replies, then the normal 200, make four attempts. The expected waits start at
// 40 ms and grow by 1.5 each time: 40, 60, 90, each allowed to range between half and one and a
// half times that.
TEST_F(SimFixture, RepeatedAttemptsKeepTheJitterBoundsAndTheBody) {
    auto client = makeClient();
    const auto since = [](steady_clock::time_point from, steady_clock::time_point to) {
        return duration<double, std::milli>(to - from).count();
    };
    // The lower bounds follow from causality and hold on every run. The upper
    // bound of a gap also holds a busy machine's delays, which no test can
    // bound: a client that waits too long breaks it on every run, a busy
    // machine on one now and then, so it has to hold on one of three runs.
    std::string upperBreaks;
    bool upperHeld = false;
    // The loop stops at the first run whose gaps all stayed under the upper bound; the lower
    // bounds are checked on every run it makes.
    for (int run = 0; run < 3 && !upperHeld; ++run) {
        const size_t before = sim_->attempts().size();
        sim_->script({{503, "busy", {}}, {503, "busy", {}}, {503, "busy", {}}});
        const auto begin = steady_clock::now();
        EXPECT_FALSE(client->PutLogs(config_.project, config_.logStore, sampleGroup()));
        auto attempts = sim_->attempts();
        ASSERT_EQ(attempts.size(), before + 4);
        // Only this run's attempts are kept, so index 0 is the run's first attempt.
        attempts.erase(attempts.begin(), attempts.begin() + static_cast<long>(before));
        // The simulator stamps an attempt when it has read it, a delivery time
        // after the client started it; the wait before an attempt runs from the
        // start of the one before. So a gap seen here is at least the wait less
        // the earlier attempt's delivery time, and that is at most its stamp less
        // the least waits before it.
        double interval = 40, leastWaits = 0;
        upperHeld = true;
        for (size_t i = 1; i < attempts.size(); ++i) {
            // An unchanged Content-MD5 on every retry shows the same body was sent each time.
            EXPECT_EQ(attempts[i].contentMd5, attempts[0].contentMd5);
            EXPECT_EQ(attempts[i].verdict, "ok");
            const double gap = since(attempts[i - 1].at, attempts[i].at);
            const double earlierDelivery = since(begin, attempts[i - 1].at) - leastWaits;
            // For the second attempt the bound is 40 * 0.5 = 20 ms, less the first attempt's
            // delivery time, and at least 2 ms is always allowed for.
            EXPECT_GE(gap, interval * 0.5 - std::max(2.0, earlierDelivery)) << i;
            // The upper bound of a gap is 1.5 times the nominal wait plus 250 ms of slack, for
            // example 60 + 250 = 310 ms for the first gap.
            if (gap > interval * 1.5 + 250) {
                upperHeld = false;
                upperBreaks += " run " + std::to_string(run) + " gap " + std::to_string(i) + ": " +
                               std::to_string(gap) + " ms;";
            }
            leastWaits += interval * 0.5;
            // No attempt can be read before the least total of the waits before it: 20 ms for the
            // second attempt, 50 ms for the third and 95 ms for the fourth.
            EXPECT_GE(since(begin, attempts[i].at), leastWaits) << i;
            interval *= 1.5;
        }
    }
    EXPECT_TRUE(upperHeld) << "a gap above the jitter's upper bound on every run:" << upperBreaks;
}

TEST_F(SimFixture, EveryAttemptHasAFreshDateAndSignature) {
    auto settings = lumotest::fastSettings();
    // With no randomization the wait is exactly 1100 ms, so the retry falls in a later second than
    // the first attempt and its second-resolution Date header must differ.
    settings.backoff.initialInterval = milliseconds(1100);  // the next attempt is in another second
    settings.backoff.randomizationFactor = 0;
    auto client = makeClient(settings);
    sim_->script({{502, "bad gateway", {}}});
    EXPECT_FALSE(client->PutLogs(config_.project, config_.logStore, sampleGroup()));
    const auto attempts = sim_->attempts();
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_NE(attempts[0].date, attempts[1].date);
    // The signature covers the date, so a new date gives a new signature; the body, and with it
    // the MD5, stays the same.
    EXPECT_NE(attempts[0].authorization, attempts[1].authorization);
    EXPECT_EQ(attempts[0].contentMd5, attempts[1].contentMd5);
    EXPECT_EQ(attempts[1].verdict, "ok");
}

// A GET to a refused port is retried until the 400 ms budget is spent, so it cannot return sooner;
// the error names the last failure after "stopped retrying err: ".
TEST(LumoClientTransport, RefusedConnectionRetriesReadsOnly) {
    auto settings = lumotest::fastSettings();
    settings.retryBudget = milliseconds(400);
    lumo::Client client;
    client.Endpoint = "127.0.0.1:" + std::to_string(closedPort());
    client.AccessKeyID = "id";
    client.AccessKeySecret = "secret";
    client.settings = settings;

    auto begin = steady_clock::now();
    auto error = client.GetLogStore("p", "s");
    ASSERT_TRUE(error);
    EXPECT_GE(steady_clock::now() - begin, milliseconds(400));
    EXPECT_EQ(error->Code, "ClientError");
    EXPECT_EQ(error->Message.rfind("stopped retrying err: ", 0), 0u) << error->Message;
    const std::string tail = "context deadline exceeded";
    EXPECT_EQ(error->Message.substr(error->Message.size() - tail.size()), tail);

    // A write is not retried: with a budget that outlasts the test, a PutLogs
    // that retried could not return while the test waits.
    auto writer = std::make_shared<lumo::Client>();
    writer->Endpoint = client.Endpoint;
    writer->AccessKeyID = client.AccessKeyID;
    writer->AccessKeySecret = client.AccessKeySecret;
    writer->settings = settings;
    writer->settings.retryBudget = hours(1);
    auto put = std::make_shared<std::optional<lumo::Error>>();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    std::thread([writer, put, returned] {
        *put = writer->PutLogs("p", "s", sampleGroup());
        *returned = true;
    }).detach();
    // The assertion fails if eventually gives up before the thread has returned, which is what a
    // retried write with an hour of budget would cause.
    ASSERT_TRUE(mirel::testing::eventually([&] { return returned->load(); }));
    error = *put;
    ASSERT_TRUE(error);
    EXPECT_EQ(error->HTTPCode, -1);
    // HTTPCode -1 without the retry prefix shows the write failed after a single refused connect.
    EXPECT_EQ(error->Message.find("stopped retrying"), std::string::npos) << error->Message;
}

TEST_F(SimFixture, ExchangeTimeOutIsRetriedForReadsOnly) {
    auto settings = lumotest::fastSettings();
    // The 150 ms exchange limit is far below the simulator's 600 ms delay, so every attempt times
    // out.
    settings.httpTimeout = milliseconds(150);
    settings.retryBudget = milliseconds(1000);
    auto client = makeClient(settings);
    sim_->setDelay(milliseconds(600));
    auto error = client->PutLogs(config_.project, config_.logStore, sampleGroup());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message.find("stopped retrying"), std::string::npos);
    EXPECT_EQ(sim_->attempts().size(), 1u);

    error = client->GetLogStore(config_.project, config_.logStore);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message.rfind("stopped retrying err: ", 0), 0u) << error->Message;
    // The count includes the write's single attempt, so at least 3 means the read was tried at
    // least twice within its 1000 ms budget.
    EXPECT_GE(sim_->attempts().size(), 3u);
}

TEST_F(SimFixture, UnsafeCredentialTextIsRefusedLocally) {
    auto client = makeClient();
    // The CR LF in the token would start a new header line, so the client refuses it before
    // building any request.
    client->SecurityToken = "tok\r\nX-Injected: 1";
    auto error = client->PutLogs(config_.project, config_.logStore, sampleGroup());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, "ClientError");
    EXPECT_EQ(error->Message.find("tok"), std::string::npos);  // the token is not repeated
    EXPECT_TRUE(sim_->attempts().empty());
}

}  // namespace

namespace {

TEST(LumoClientTransport, RecordOverridesReplaceTheDefaultTimings) {
    lumo::Client client;  // production timings apart from the two overrides
    client.Endpoint = "127.0.0.1:" + std::to_string(closedPort());
    client.AccessKeyID = "id";
    client.AccessKeySecret = "secret";
    // Only the retry limit is changed here; each other setting keeps its production default.
    client.RetryTimeOut = std::chrono::milliseconds(300);
    const auto begin = std::chrono::steady_clock::now();
    auto error = client.GetLogStore("p", "s");
    ASSERT_TRUE(error);
    // The override, not the production budget, ended the retries: a generous
    // bound that still tells the two apart, not a speed check.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, lumo::ClientSettings{}.retryBudget / 2);
    EXPECT_EQ(error->Message.rfind("stopped retrying err: ", 0), 0u) << error->Message;
}

}  // namespace
