#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "http/transport.h"
#include "lumo/error.h"
#include "lumo/log.pb.h"
#include "lumo/retry.h"
#include "lumo/settings.h"
#include "lumo/signature.h"

namespace mirel {
class Signal;
}

namespace lumo {

// User-Agent of every request unless the client names another.
inline constexpr const char* kDefaultUserAgent = "lumo-client-cpp/0.1.0";

struct LogStore;

// One project of the log service as one call sees it: a copy of the client's
// credentials, the base URL and the HTTP client to use. Made anew by every call
// and owned by it; not thread-safe.
struct LogProject {
    std::string Name;
    std::string Description, Status, Owner, Region, CreateTime, LastModifyTime;
    std::string Endpoint;
    std::string AccessKeyID;
    std::string AccessKeySecret;
    std::string SecurityToken;
    bool UsingHTTP = false;
    std::string UserAgent;

    std::string baseURL;
    std::string proxy;  // the IPv4 proxy form's proxy, empty otherwise
    std::chrono::nanoseconds retryTimeout{};
    std::chrono::nanoseconds requestTimeout{};
    ClientSettings settings;
    std::shared_ptr<const mirel::http::Transport> httpClient;
    const mirel::Signal* cancel = nullptr;

    // Sets baseURL and, for an IPv4 endpoint, the proxy and a client of its own.
    void parseEndpoint();

    // Fetches the description of log store `name` into `store`.
    std::optional<Error> GetLogStore(const std::string& name, LogStore& store) const;

    // One request under the retry policy. `headers` is updated by every attempt
    // (fresh date and signature). On success `reply` holds the 200 reply.
    RetryResult request(const std::string& method, const std::string& path, HeaderMap& headers,
                        const std::optional<std::string>& body, mirel::http::Response& reply) const;
    // One signed attempt.
    RetryResult realRequest(const std::string& method, const std::string& path, HeaderMap& headers,
                            const std::optional<std::string>& body,
                            mirel::http::Response& reply) const;
};

// One log store of a project, with the service's description fields.
struct LogStore {
    std::string Name;
    std::int64_t TTL = 0;
    std::int64_t ShardCount = 0;
    bool WebTracking = false;
    bool AutoSplit = false;
    std::int64_t MaxSplitShard = 0;
    bool AppendMeta = false;
    std::uint32_t CreateTime = 0;
    std::uint32_t LastModifyTime = 0;
    std::shared_ptr<LogProject> project;
    std::int64_t putLogCompressType = 0;  // 0: LZ4

    // Encodes, LZ4-compresses and posts `group`. A group without logs sends nothing.
    std::optional<Error> PutLogs(const LogGroup& group) const;
};

// Decodes the service's JSON description of a log store. False (and `store`
// untouched) when the body is not such a description.
bool decodeLogStore(const std::string& body, LogStore& store);

// The log-service client. Fill the fields once, then call; the record is not
// changed afterwards. Calls keep no state between them, never throw and log
// nothing; every failure comes back as an Error. Thread-safe for calls.
class Client {
  public:
    std::string Endpoint;  // host or IPv4 address, optional port, optional scheme
    std::string AccessKeyID;
    std::string AccessKeySecret;                 // signs requests; never logged
    std::string SecurityToken;                   // sent when non-empty; never logged
    std::string UserAgent;                       // empty: kDefaultUserAgent
    std::chrono::nanoseconds RequestTimeOut{0};  // 0: settings.httpTimeout
    std::chrono::nanoseconds RetryTimeOut{0};    // 0: settings.retryBudget
    ClientSettings settings;
    // When it closes, retry waits and exchanges in progress end early. Must
    // outlive every call.
    const mirel::Signal* cancel = nullptr;

    Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Probe: GET of one log store's description. `store`, when given, receives it.
    std::optional<Error> GetLogStore(const std::string& project, const std::string& logstore,
                                     LogStore* store = nullptr) const;
    // POST of one record group to a log store.
    std::optional<Error> PutLogs(const std::string& project, const std::string& logstore,
                                 const LogGroup& group) const;
    void Close() const {}

    std::shared_ptr<LogProject> convert(const std::string& project) const;
    LogStore convertLogstore(const std::string& project, const std::string& logstore) const;

  private:
    mutable std::shared_mutex accessKeyLock_;
};

}  // namespace lumo
