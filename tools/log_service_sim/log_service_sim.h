#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lumo/log.pb.h"
#include "tools/http/http_server.h"

namespace mirel::sim {

// What the simulated service knows: one project, one log store and one key.
struct LogServiceConfig {
    std::string project = "sim-project";
    std::string logStore = "sim-store";
    std::string accessKeyId = "sim-key-id";
    std::string accessKeySecret = "sim-key-secret";
    std::string securityToken;  // required in "x-xevu-security-token" when non-empty
};

// A reply to give instead of the normal one, after the request passed every check.
struct ScriptedReply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// One request as the simulator saw it.
struct LogServiceAttempt {
    std::chrono::steady_clock::time_point at;
    std::string method;
    std::string target;
    std::string host;  // from the absolute target (proxy form) or the Host header
    bool proxied = false;
    std::string date;
    std::string authorization;
    std::string contentMd5;
    std::string userAgent;
    std::string verdict;  // "ok", or why the request was refused
    int status = 0;       // status answered
};

// Log-service simulator over HTTP on 127.0.0.1, reachable directly (Host
// "<project>.<anything>") and in the proxy form (absolute request target).
// Checks every header of the documented exchange, Content-MD5 and the
// signature (recomputed here); LZ4-decompresses POST bodies to the declared raw
// size and parses the record group. Refused requests get the service's JSON
// error records. Thread-safe.
class LogServiceSim {
  public:
    explicit LogServiceSim(LogServiceConfig config = {});
    ~LogServiceSim();

    // Listens on 127.0.0.1:`port` (0: any free port); false, with `error` set
    // when given, when it cannot.
    bool start(std::uint16_t port = 0, std::string* error = nullptr);
    void stop();
    std::uint16_t port() const { return server_.port(); }
    // "127.0.0.1:<port>": the IPv4 (proxy) form of the endpoint.
    std::string endpoint() const;

    // Replies to hand out, one per accepted request, before the normal ones.
    void script(std::vector<ScriptedReply> replies);
    // Delay before every reply.
    void setDelay(std::chrono::milliseconds delay);

    std::vector<LogServiceAttempt> attempts() const;
    // Decompressed record groups (protobuf bytes) and their parsed form.
    std::vector<std::string> rawGroups() const;
    std::vector<lumo::LogGroup> groups() const;

  private:
    HttpReply handle(const HttpRequest& request);

    const LogServiceConfig config_;
    HttpServer server_;
    mutable std::mutex mutex_;
    std::deque<ScriptedReply> script_;
    std::chrono::milliseconds delay_{0};
    std::vector<LogServiceAttempt> attempts_;
    std::vector<std::string> raw_;
    std::vector<lumo::LogGroup> groups_;
};

// The service's error body: {"errorCode": ..., "errorMessage": ...}.
std::string serviceErrorBody(const std::string& code, const std::string& message);

}  // namespace mirel::sim
