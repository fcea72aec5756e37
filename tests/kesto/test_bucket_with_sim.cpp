/*
 * Exercises the kesto client's Bucket calls against an in-process object store simulator that
 * demands a security token, records every request along with whether its signature checked out,
 * and can be armed with faults. The fixture starts the simulator and builds a client whose
 * read/write and header timeouts are 1 s, plus a per-process temp file to upload. Each test
 * performs a put, append or list, then checks the error text, the objects the simulator stored, or
 * the raw request targets, hosts and headers it recorded. Tests that need a different secret,
 * endpoint or addressing style build their own client, through make or New.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "kesto/bucket.h"
#include "kesto/client.h"
#include "kesto/crc64.h"
#include "kesto/mime_types.h"
#include "tools/object_store_sim/object_store_sim.h"

namespace kesto {
namespace {

using mirel::sim::ObjectStoreSim;
using mirel::sim::StoreFault;

class BucketSim : public ::testing::Test {
  protected:
    void SetUp() override {
        mirel::sim::ObjectStoreSimOptions options;
        options.requiredToken = "sts-token";
        sim_ = std::make_unique<ObjectStoreSim>(options);
        std::string error;
        ASSERT_TRUE(sim_->start(&error)) << error;
        // The client targets the simulator by IP; the virtual-hosted test builds its own client by
        // domain.
        client_ = make(sim_->ipEndpoint());
        path_ = ::testing::TempDir() + "kesto_bucket_" + std::to_string(::getpid()) + ".log";
    }
    void TearDown() override { std::remove(path_.c_str()); }

    std::shared_ptr<Client> make(const std::string& endpoint,
                                 std::vector<ClientOption> extra = {}) {
        // The token is given with surrounding whitespace so the put test can check that the header
        // carries it trimmed.
        extra.insert(extra.begin(), SecurityToken("  sts-token\n"));
        // Appended after the caller's options, these 1 s limits are what the stall test measures
        // against.
        extra.push_back([](Client& c) {
            c.Config->HTTPTimeout.ReadWriteTimeout = std::chrono::milliseconds(1000);
            c.Config->HTTPTimeout.HeaderTimeout = std::chrono::milliseconds(1000);
        });
        auto [client, error] = New(endpoint, "test-id", "test-secret", extra);
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a non-void
        // helper; the client is returned either way.
        EXPECT_FALSE(error) << error.message();
        return client;
    }
    void writeFile(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

    std::unique_ptr<ObjectStoreSim> sim_;
    std::shared_ptr<Client> client_;
    std::string path_;
};

TEST_F(BucketSim, PutFromFileIsSignedVerifiedAndTyped) {
    writeFile("line one\nline two\n");
    Bucket bucket = client_->bucket("logs-bucket");
    const Error error = bucket.PutObjectFromFile("app_log/pc/D1/2024-03-07/09:05:02-sdk", path_);
    ASSERT_FALSE(error) << error.message();
    const auto stored = sim_->object("logs-bucket", "app_log/pc/D1/2024-03-07/09:05:02-sdk");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->bytes, "line one\nline two\n");
    EXPECT_EQ(stored->contentType,
              TypeByExtension(path_).empty() ? "text/plain" : TypeByExtension(path_));
    const auto requests = sim_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].signatureOk);
    EXPECT_EQ(requests[0].headers.at("x-kesto-security-token"), "sts-token");  // trimmed
    // Path-style addressing puts the bucket first, and the key's slashes and colons are
    // percent-encoded into a single path segment.
    EXPECT_EQ(requests[0].target, "/logs-bucket/app_log%2Fpc%2FD1%2F2024-03-07%2F09%3A05%3A02-sdk");
    // The Host line on the wire is the URL's host.
    EXPECT_EQ(requests[0].headers.at("host"), sim_->ipEndpoint());
}

// Signing with the wrong secret is refused by the simulator as SignatureDoesNotMatch with status
// 403, and reaches the caller as a ServiceError.
TEST_F(BucketSim, WrongSecretIsRejectedBySimulator) {
    auto [client, ignored] =
        New(sim_->ipEndpoint(), "test-id", "wrong-secret", {SecurityToken("sts-token")});
    writeFile("x");
    const Error error = client->bucket("logs-bucket").PutObjectFromFile("k.log", path_);
    ASSERT_TRUE(error.as<ServiceError>());
    EXPECT_EQ(error.as<ServiceError>()->Code, "SignatureDoesNotMatch");
    EXPECT_EQ(error.as<ServiceError>()->StatusCode, 403);
}

TEST_F(BucketSim, AppendPositionsAndListing) {
    Bucket bucket = client_->bucket("logs-bucket");
    StringBody first("a\n");
    // Each append returns the next position, which is the old position plus the body length: 0 + 2
    // = 2, then 2 + 3 = 5.
    auto [next, error] = bucket.AppendObject("rec/user1", first, 0);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(next, 2);
    StringBody second("bc\n");
    std::tie(next, error) = bucket.AppendObject("rec/user1", second, 2);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(next, 5);
    // A wrong position is the service's error, and the given position comes back.
    StringBody third("x");
    // Position 1 does not match the object's length of 5, so the service rejects the append.
    std::tie(next, error) = bucket.AppendObject("rec/user1", third, 1);
    ASSERT_TRUE(error.as<ServiceError>());
    EXPECT_EQ(error.as<ServiceError>()->Code, "PositionNotEqualToLength");
    EXPECT_EQ(next, 1);
    StringBody other("zz");
    // This key shares the "rec/user1" prefix and holds a space and a plus, both of which must
    // survive the URL-encoded listing.
    ASSERT_FALSE(bucket.AppendObject("rec/user10 x+y", other, 0).second);

    ListObjectsResult listing;
    ASSERT_FALSE(bucket.ListObjects({Prefix("rec/user1")}, &listing));
    ASSERT_EQ(listing.Objects.size(), 2u);
    EXPECT_EQ(listing.Objects[0].Key, "rec/user1");
    EXPECT_EQ(listing.Objects[0].Size, 5);
    EXPECT_EQ(listing.Objects[1].Key, "rec/user10 x+y");  // decoded from the url encoding
    for (const auto& request : sim_->requests()) {
        EXPECT_TRUE(request.signatureOk) << request.target;
    }
}

TEST_F(BucketSim, VirtualHostedAddressing) {
    auto client = make(sim_->domainEndpoint(), {[this](Client& c) {
                           // resolvePins lets the bucket's host name under the simulator's domain
                           // resolve to the simulator, so virtual-hosted requests reach it.
                           c.Config->ResolveOverrides = sim_->resolvePins({"logs-bucket"});
                       }});
    Bucket bucket = client->bucket("logs-bucket");
    StringBody body("hello");
    ASSERT_FALSE(bucket.AppendObject("dir/obj.txt", body, 0).second);
    ListObjectsResult listing;
    ASSERT_FALSE(bucket.ListObjects({Prefix("dir/")}, &listing));
    ASSERT_EQ(listing.Objects.size(), 1u);
    const auto requests = sim_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].host, "logs-bucket.kesto.test");
    // With the bucket in the host name, the target holds only the encoded key, followed by the
    // append query and its position.
    EXPECT_EQ(requests[0].target, "/dir%2Fobj.txt?append&position=0");
    EXPECT_TRUE(requests[0].signatureOk);
    // Listing asks for URL encoding, and the prefix is percent-encoded in the query.
    EXPECT_EQ(requests[1].target, "/?encoding-type=url&prefix=dir%2F");
    EXPECT_TRUE(requests[1].signatureOk);
}

TEST_F(BucketSim, FaultsBecomeTypedErrors) {
    writeFile("payload");
    Bucket bucket = client_->bucket("logs-bucket");
    struct Case {
        StoreFault fault;
        std::string text;  // exact, or a prefix when `prefixOnly`
        bool prefixOnly;
    };
    // In the WrongCrc case the simulator reports the true CRC plus one, which the expected message
    // spells out.
    const std::string crc = std::to_string(crc64("payload"));
    const Case cases[] = {
        {StoreFault::WrongCrc,
         "kesto: the crc of DoPutObject is inconsistent, client " + crc + " but server " +
             std::to_string(crc64("payload") + 1) + "; request id is SIM",
         true},
        {StoreFault::NoContent204,
         "kesto: status code from service response is 204 No Content; was expecting 200 OK", false},
        {StoreFault::NotModified304, "kesto: service returned 304,304 Not Modified", false},
        {StoreFault::Forbidden403NonXml,
         "kesto: service returned invalid response body, status = 403 Forbidden, RequestId = SIM",
         true},
        {StoreFault::NotFound404Empty,
         "kesto: service returned error: StatusCode=404, ErrorCode=, ErrorMessage=\"\", "
         "RequestId=SIM",
         true},
        {StoreFault::Internal500,
         "kesto: service returned error: StatusCode=500, ErrorCode=InternalError, "
         "ErrorMessage=\"We encountered an "
         "internal error.\", RequestId=SIM",
         true},
        {StoreFault::ResetMidBody, "PUT \"http://" + sim_->ipEndpoint(), true},
    };
    // Each fault is armed before its own put, and every put must fail. Cases marked prefixOnly
    // compare only the start of the message; the reset case checks only that the transport error
    // starts with the method and URL.
    for (const auto& c : cases) {
        sim_->setFault(c.fault, 1);
        const Error error = bucket.PutObjectFromFile("k.log", path_);
        ASSERT_TRUE(error) << static_cast<int>(c.fault);
        if (c.prefixOnly) {
            // Starts-with check, because rfind from position 0 can only match at index 0.
            EXPECT_EQ(error.message().rfind(c.text, 0), 0u) << error.message();
        } else {
            EXPECT_EQ(error.message(), c.text);
        }
    }
    // A missing CRC header is no mismatch.
    sim_->setFault(StoreFault::MissingCrc, 1);
    // A response with no CRC header is taken as success, not as a mismatch.
    EXPECT_FALSE(bucket.PutObjectFromFile("k.log", path_));
}

// The simulator stalls for 20 s, but the 1 s read/write limit must end the put well inside 8 s
// with a time-out error.
TEST_F(BucketSim, StallEndsWithinTheReadWriteLimit) {
    sim_->setFault(StoreFault::Stall, 1);
    sim_->setStall(std::chrono::milliseconds(20000));
    writeFile("payload");
    const auto start = std::chrono::steady_clock::now();
    const Error error = client_->bucket("logs-bucket").PutObjectFromFile("k.log", path_);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(error);
    EXPECT_LT(took, std::chrono::seconds(8));  // the limit is 1 s
    EXPECT_NE(error.message().find("time-out"), std::string::npos) << error.message();
    sim_->stop();
}

TEST_F(BucketSim, RedirectToAnotherHostIsNotFollowedWithCredentials) {
    ObjectStoreSim other;
    std::string failure;
    ASSERT_TRUE(other.start(&failure)) << failure;
    // The first redirect points to a different simulator; the client must stop with the 307 error
    // and send that host nothing.
    sim_->setRedirectTarget("http://" + other.ipEndpoint() + "/logs-bucket/k.log");
    sim_->setFault(StoreFault::Redirect, 1);
    writeFile("payload");
    const Error error = client_->bucket("logs-bucket").PutObjectFromFile("k.log", path_);
    EXPECT_EQ(error.message(), "kesto: service returned 307,307 Temporary Redirect");
    EXPECT_TRUE(other.requests().empty());
    // The same host is followed, with the body sent again from its start.
    sim_->setRedirectTarget("/logs-bucket/k.log");
    sim_->setFault(StoreFault::Redirect, 1);
    EXPECT_FALSE(client_->bucket("logs-bucket").PutObjectFromFile("k.log", path_));
    EXPECT_EQ(sim_->object("logs-bucket", "k.log")->bytes, "payload");
}

// Bad bucket names, a ".." key and a missing file all fail before any request is made; the
// simulator records none. The missing-file error starts with "open ".
TEST_F(BucketSim, BadNamesAndMissingFileSendNothing) {
    writeFile("x");
    EXPECT_EQ(client_->bucket("").PutObjectFromFile("k.log", path_).message(),
              "kesto: bucket name is empty");
    EXPECT_TRUE(client_->bucket("evil.example.com/x").PutObjectFromFile("k.log", path_));
    EXPECT_TRUE(client_->bucket("logs-bucket").PutObjectFromFile("..", path_));
    const Error missing =
        client_->bucket("logs-bucket").PutObjectFromFile("k.log", path_ + ".missing");
    EXPECT_EQ(missing.message().rfind("open ", 0), 0u) << missing.message();
    EXPECT_TRUE(sim_->requests().empty());
}

TEST_F(BucketSim, TransportFailureIsAnError) {
    const std::string endpoint = sim_->ipEndpoint();
    // With the simulator stopped and destroyed, the put fails at the transport level, so the error
    // is not a ServiceError.
    sim_->stop();
    sim_.reset();
    writeFile("x");
    auto client = make(endpoint);
    const Error error = client->bucket("logs-bucket").PutObjectFromFile("k.log", path_);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error.as<ServiceError>());
}

TEST(KestoNew, EmptyEndpointAndTokenHandling) {
    auto [client, error] = New("", "id", "secret");
    EXPECT_EQ(error.message(), "kesto: endpoint is empty");
    auto [plain, ok] = New("127.0.0.1:1", "id", "secret");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(plain->Config->SecurityToken.empty());
    auto [withBlank, ok2] = New("127.0.0.1:1", "id", "secret", {SecurityToken(" \n ")});
    EXPECT_TRUE(withBlank->Config->SecurityToken.empty());
}

}  // namespace
}  // namespace kesto
