#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/http/http_server.h"

namespace mirel::sim {

struct ObjectStoreSimOptions {
    // Requests whose Host is <bucket>.<serviceHost> are virtual-hosted; requests
    // to serviceHost itself or to an IP address use path style "/bucket/key".
    std::string serviceHost = "kesto.test";
    // Access key id -> secret; every request must be signed with one of them.
    std::map<std::string, std::string> keys = {{"test-id", "test-secret"}};
    // When not empty, every request must carry this X-Kesto-Security-Token.
    std::string requiredToken;
    // Buckets that exist; requests to others get 404 NoSuchBucket.
    std::vector<std::string> buckets = {"logs-bucket"};
    // Page size of listings.
    int maxKeys = 100;
};

// Scripted failures, applied to the next matching requests.
enum class StoreFault {
    WrongCrc,    // CRC header one off from the stored object's
    MissingCrc,  // no CRC header
    NoContent204,
    NotModified304,
    Forbidden403NonXml,
    NotFound404Empty,
    Internal500,
    Redirect,      // 307 to the redirect target
    Stall,         // reads the request and never answers
    ResetMidBody,  // answers a head and a part of the body, then resets
};

struct RecordedRequest {
    std::string method;
    std::string host;
    std::string target;
    std::string bucket;
    std::string key;
    std::map<std::string, std::string> headers;  // lower-case names
    std::size_t bodySize = 0;
    bool signatureOk = false;
};

struct StoredObject {
    std::string bytes;
    std::string contentType;
    bool appendable = false;
};

// In-memory object store speaking the service's HTTP dialect on 127.0.0.1:
// recomputes and checks every signature, stores objects, enforces append
// positions, answers prefix listings (URL-encoded names) and returns the
// CRC-64 header. Thread-safe.
class ObjectStoreSim {
  public:
    explicit ObjectStoreSim(ObjectStoreSimOptions options = {});
    ~ObjectStoreSim();

    bool start(std::string* error, std::uint16_t port = 0);
    void stop();
    std::uint16_t port() const;
    // "127.0.0.1:<port>": an IP endpoint (path-style addressing).
    std::string ipEndpoint() const;
    // "http://<serviceHost>:<port>" and the resolver pin that maps the service
    // host and `buckets` under it to 127.0.0.1, for virtual-hosted addressing.
    std::string domainEndpoint() const;
    std::vector<std::string> resolvePins(const std::vector<std::string>& buckets) const;

    // The next `count` requests (of `method`, when given) get `fault`; -1 for all.
    void setFault(StoreFault fault, int count = 1, const std::string& method = "");
    void clearFaults();
    void setRedirectTarget(const std::string& url);
    void setStall(std::chrono::milliseconds stall);

    // Called on the connection thread as each request arrives, before it is
    // answered; it must not call back into the simulator.
    void setOnRequest(std::function<void(const HttpRequest&)> hook);

    std::optional<StoredObject> object(const std::string& bucket, const std::string& key) const;
    void putObject(const std::string& bucket, const std::string& key, const std::string& bytes,
                   bool appendable);
    std::vector<RecordedRequest> requests() const;
    void clearRequests();

  private:
    HttpReply handle(const HttpRequest& request);

    ObjectStoreSimOptions options_;
    std::unique_ptr<HttpServer> server_;
    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, StoredObject>> buckets_;
    struct FaultRule {
        StoreFault fault;
        int remaining;
        std::string method;
    };
    std::vector<FaultRule> faults_;
    std::string redirectTarget_;
    std::chrono::milliseconds stall_{5000};
    std::vector<RecordedRequest> requests_;
    std::function<void(const HttpRequest&)> onRequest_;
    std::uint64_t requestCounter_ = 0;
};

// The string the service signs for a request (method, Content-MD5, Content-Type,
// Date, sorted x-kesto- headers, canonical resource), as the simulator sees it.
std::string simStringToSign(const std::string& method,
                            const std::map<std::string, std::string>& lowerHeaders,
                            const std::string& resource);

}  // namespace mirel::sim
