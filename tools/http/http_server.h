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
    enum class Action {
        Normal,
        Delay,         // answers after `wait`, unless the server stops first
        Stall,         // never answers; the connection closes after `wait`
        ResetMidBody,  // sends the head and a few body bytes, then resets
    };
    int status = 200;
    std::string reason;  // empty: the usual phrase for `status`
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Action action = Action::Normal;
    std::chrono::milliseconds wait{0};
};

// A tiny threaded HTTP/1.1 server on 127.0.0.1 shared by the simulators of
// the HTTP services: keep-alive, Content-Length and chunked request bodies,
// request targets as sent (origin or proxy form), one thread per connection,
// an eventfd that wakes every blocked read when it stops.
// start/stop from one thread; the handler runs on connection threads.
class HttpServer {
  public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;
    explicit HttpServer(Handler handler) : handler_(std::move(handler)) {}
    ~HttpServer() { stop(); }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on 127.0.0.1 at `port` (0: any free port). False with `error`
    // set when it cannot.
    bool start(std::uint16_t port, std::string* error);
    // Closes the listener and every connection, and joins their threads.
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
