/*
 * Tests the pooled HTTP Transport against a local sim::HttpServer, which records every request it
 * receives under a mutex and answers through the replaceable answer_ function. The cases check
 * that the method, path, headers and body arrive unchanged, whether the body is in memory,
 * streamed with a length, or chunked. They also check that header fields that would break the head
 * are refused before anything is sent, and that reply heads are kept while oversized bodies are
 * reported. Address pins replace name lookup, and stalls, cancellation and failed body reads each
 * end the exchange with a Failure whose text names the method and URL.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/transport.h"
#include "tools/http/http_server.h"

namespace mirel::http {
namespace {

using namespace std::chrono_literals;

// An HTTP peer that records what reached it and answers as the test says.
class TransportTest : public ::testing::Test {
  protected:
    // Port 0 lets the server pick a free port, which url() reads back through port().
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server_.start(0, &error)) << error;
    }

    std::string url(const std::string& path = "/o") const {
        return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
    }
    // Returns a copy taken under the same lock that guards the server handler's appends to seen_.
    std::vector<sim::HttpRequest> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    Transport transport_{Transport::Connections::Pooled};
    // The default reply is a 200 with the body "fine". Tests that need another answer replace it
    // before calling exchange.
    std::function<sim::HttpReply(const sim::HttpRequest&)> answer_ = [](const auto&) {
        sim::HttpReply reply;
        reply.body = "fine";
        return reply;
    };
    mutable std::mutex mutex_;
    std::vector<sim::HttpRequest> seen_;
    // Declared after mutex_, seen_ and answer_, so those members already exist when the handler
    // first runs, since members are constructed in declaration order.
    sim::HttpServer server_{[this](const sim::HttpRequest& request) {
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(request);
        }
        return answer_(request);
    }};
};

// A body read in pieces of at most `piece` bytes, rewinds counted.
struct PiecewiseBody {
    std::string bytes;
    std::size_t piece = 7;
    std::size_t offset = 0;
    int rewinds = 0;

    // Each read hands out at most piece bytes and returns 0 at the end. For example, with a buffer
    // of at least 7 bytes, 102403 bytes take 14629 full reads. The rewind callback resets offset
    // to 0 and counts the call.
    StreamedBody streamed(std::int64_t length) {
        StreamedBody body;
        body.length = length;
        body.read = [this](char* buffer, std::size_t size, std::string*) {
            const std::size_t n = std::min({size, piece, bytes.size() - offset});
            bytes.copy(buffer, n, offset);
            offset += n;
            return static_cast<long>(n);
        };
        body.rewind = [this] {
            offset = 0;
            ++rewinds;
            return true;
        };
        return body;
    }
};

TEST_F(TransportTest, HeadersAndBodiesArriveAsGiven) {
    const std::string text(100 * 1024 + 3, 'x');
    struct Case {
        const char* name;
        const char* method;
        bool streamed;
        std::int64_t length;  // of a streamed body; -1: chunked
    };
    const Case cases[] = {
        {"memory", "POST", false, 0},
        {"streamed with length", "PUT", true, static_cast<std::int64_t>(text.size())},
        {"streamed chunked", "POST", true, -1},
    };
    for (const auto& c : cases) {
        Request request;
        request.method = c.method;
        // The path keeps "/../", and the server must see it exactly, so the transport does not
        // normalize paths.
        request.url = url("/a/../b?x=1");
        request.headers = {{"X-One", "1"}, {"X-Empty", ""}, {"Content-Type", "text/plain"}};
        // A fresh body for each case starts at offset 0. It outlives exchange because the streamed
        // callbacks capture its this pointer.
        PiecewiseBody body{text};
        if (c.streamed)
            request.streamed = body.streamed(c.length);
        else
            request.body = text;
        const Result result = transport_.exchange(request);
        ASSERT_TRUE(std::holds_alternative<Response>(result))
            << c.name << ": " << std::get<Failure>(result).text;
        const auto& response = std::get<Response>(result);
        EXPECT_EQ(response.status, 200) << c.name;
        EXPECT_EQ(response.body, "fine") << c.name;
        const auto last = seen().back();
        EXPECT_EQ(last.method, c.method) << c.name;
        EXPECT_EQ(last.target, "/a/../b?x=1") << c.name << ": the path goes as given";
        EXPECT_EQ(last.body, text) << c.name;
        EXPECT_EQ(last.header("x-one"), "1") << c.name;
        EXPECT_EQ(last.headers.count("x-empty"), 1u) << c.name << ": an empty value is sent";
        // The transport adds no Expect or Accept header of its own, for any of the three body
        // kinds.
        EXPECT_EQ(last.headers.count("expect"), 0u) << c.name;
        EXPECT_EQ(last.headers.count("accept"), 0u) << c.name;
        // Chunked encoding appears only for a streamed body of length -1. A known length or an
        // in-memory body goes without it.
        EXPECT_EQ(last.header("transfer-encoding") == "chunked", c.length < 0 && c.streamed)
            << c.name;
    }
}

TEST_F(TransportTest, AHeaderThatWouldBreakTheHeadIsRefusedUnsent) {
    const std::pair<std::string, std::string> bad[] = {
        {"X-Split", "a\r\nX-Injected: 1"},
        {"X-Nul", std::string("a\0b", 3)},
        {"Bad Name", "v"},
        {"Bad:Name", "v"},
        {"", "v"},
        {"X-Line", "a\nb"},
    };
    for (const auto& [name, value] : bad) {
        Request request;
        request.method = "GET";
        request.url = url();
        request.headers = {{name, value}};
        const Result result = transport_.exchange(request);
        ASSERT_TRUE(std::holds_alternative<Failure>(result)) << name;
        EXPECT_NE(std::get<Failure>(result).text.find("invalid header field"), std::string::npos)
            << std::get<Failure>(result).text;
    }
    // Refusal happens before any request goes out: across all six bad fields the server recorded
    // nothing.
    EXPECT_TRUE(seen().empty());
}

TEST_F(TransportTest, RepliesKeepTheirHeadAndALongBodyIsReportedNotKept) {
    answer_ = [](const sim::HttpRequest& request) {
        sim::HttpReply reply;
        reply.status = request.target == "/long" ? 200 : 404;
        reply.headers = {{"X-Request-Id", "r1"}, {"X-Request-Id", "r2"}};
        reply.body = std::string(request.target == "/long" ? 5000 : 10, 'b');
        return reply;
    };
    Request request;
    request.method = "GET";
    request.url = url("/missing");
    // The 10-byte 404 body fits under 1000 and leaves bodyError empty. The 5000-byte body on /long
    // still yields a Response with status 200, but with a bodyError naming the limit instead of a
    // Failure.
    request.maxBody = 1000;
    const Result small = transport_.exchange(request);
    ASSERT_TRUE(std::holds_alternative<Response>(small));
    EXPECT_EQ(std::get<Response>(small).status, 404);
    EXPECT_EQ(std::get<Response>(small).statusLine, "404 Not Found");
    EXPECT_TRUE(std::get<Response>(small).bodyError.empty());
    int ids = 0;
    for (const auto& [name, value] : std::get<Response>(small).headers)
        ids += name == "X-Request-Id";
    // Both X-Request-Id headers are kept as separate entries rather than merged.
    EXPECT_EQ(ids, 2);

    request.url = url("/long");
    const Result large = transport_.exchange(request);
    ASSERT_TRUE(std::holds_alternative<Response>(large));
    EXPECT_EQ(std::get<Response>(large).status, 200);
    EXPECT_EQ(std::get<Response>(large).bodyError, "response body exceeds 1000 bytes");
}

TEST_F(TransportTest, AddressPinsReplaceTheNameLookup) {
    Request request;
    request.method = "GET";
    // A name under ".invalid" never resolves through DNS, so a reply proves the
    // "host:port:address" pin supplied 127.0.0.1. The Host header still carries the name and port.
    request.url = "http://pinned.invalid:" + std::to_string(server_.port()) + "/p";
    request.addressPins = {"pinned.invalid:" + std::to_string(server_.port()) + ":127.0.0.1"};
    const Result result = transport_.exchange(request);
    ASSERT_TRUE(std::holds_alternative<Response>(result)) << std::get<Failure>(result).text;
    EXPECT_EQ(seen().back().header("host"), "pinned.invalid:" + std::to_string(server_.port()));
}

// The peer never answers (until the server stops): an exchange that ends at
// all did not wait for it.
TEST_F(TransportTest, AStalledPeerEndsTheExchangeByTheStallLimitOrTheCaller) {
    // A stalled reply holds the connection for ten minutes, far beyond the test, so only the stall
    // limit or the caller can end the exchange sooner.
    answer_ = [](const sim::HttpRequest&) {
        sim::HttpReply reply;
        reply.action = sim::HttpReply::Action::Stall;
        reply.wait = std::chrono::minutes(10);
        return reply;
    };
    Request request;
    request.method = "GET";
    request.url = url();
    request.stallLimit = 300ms;
    const Result stalled = transport_.exchange(request);
    ASSERT_TRUE(std::holds_alternative<Failure>(stalled));
    EXPECT_FALSE(std::get<Failure>(stalled).cancelled);
    EXPECT_EQ(std::get<Failure>(stalled).text,
              "GET \"" + url() + "\": no data moved for 300 ms (read/write time-out)");

    // With a zero stall limit the exchange runs until the cancel callback reports true, and the
    // Failure is marked cancelled.
    request.stallLimit = 0ms;
    std::atomic<bool> cancel{false};
    request.cancelled = [&] { return cancel.load(); };
    std::thread canceller([&] {
        while (seen().size() < 2) std::this_thread::sleep_for(1ms);
        cancel = true;
    });
    const Result cancelled = transport_.exchange(request);
    canceller.join();
    ASSERT_TRUE(std::holds_alternative<Failure>(cancelled));
    EXPECT_TRUE(std::get<Failure>(cancelled).cancelled);
    EXPECT_EQ(std::get<Failure>(cancelled).text, "GET \"" + url() + "\": request cancelled");
    // Stopping the server ends the handlers still stalled on both requests.
    server_.stop();
}

TEST_F(TransportTest, AFailedBodyReadEndsTheExchangeWithItsText) {
    Request request;
    request.method = "PUT";
    request.url = url();
    StreamedBody body;
    body.length = 10;
    // The read callback fills the error text and returns -1. The Failure text is the method, the
    // quoted URL and that text.
    body.read = [](char*, std::size_t, std::string* error) {
        *error = "open /var/log/x: permission denied";
        return -1L;
    };
    request.streamed = body;
    const Result result = transport_.exchange(request);
    ASSERT_TRUE(std::holds_alternative<Failure>(result));
    EXPECT_EQ(std::get<Failure>(result).text,
              "PUT \"" + url() + "\": open /var/log/x: permission denied");
}

}  // namespace
}  // namespace mirel::http
