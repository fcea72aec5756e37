#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mirel/base/unique_fd.h"

namespace mirel::sim {

// One parsed HTTP/1.1 request. Header names are lower case.
struct HttpRequest {
    std::string method;
    std::string target;  // raw request target: path and query as sent
    std::map<std::string, std::string> headers;
    std::string body;
    std::string header(const std::string& lowerName) const {
        const auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct HttpReply {
    enum class Action { Normal, Stall, ResetMidBody };
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Action action = Action::Normal;
    std::chrono::milliseconds stall{0};
};

// A tiny threaded HTTP/1.1 server on 127.0.0.1 for the simulators: keep-alive,
// Content-Length and chunked request bodies, one thread per connection.
// start/stop from one thread; the handler runs on connection threads.
class HttpServer {
  public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;
    explicit HttpServer(Handler handler) : handler_(std::move(handler)) {}
    ~HttpServer() { stop(); }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on 127.0.0.1 at `port` (0: any free port).
    bool start(std::uint16_t port, std::string* error);
    void stop();
    std::uint16_t port() const { return port_; }

  private:
    void acceptLoop();
    void serve(int fd);
    bool waitStop(std::chrono::milliseconds duration);

    Handler handler_;
    UniqueFd listener_;
    UniqueFd stopEvent_;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::list<std::thread> workers_;
    std::atomic<bool> stopping_{false};
};

}  // namespace mirel::sim
