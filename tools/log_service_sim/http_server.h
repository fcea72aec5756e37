#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mirel/base/signal.h"
#include "mirel/base/unique_fd.h"

namespace mirel::sim {
// Its own symbols: a program may link the object-store simulator's server beside it.
inline namespace logservice {

struct HttpServerRequest {
    std::string method;
    std::string target;  // as sent: "/path" or, through a proxy, "http://host/path"
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent
    std::string body;

    // First header of that name, compared ignoring case; nullptr when absent.
    const std::string* header(const std::string& name) const;
};

struct HttpServerReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Minimal HTTP/1.1 server on 127.0.0.1 for tests: keep-alive connections,
// Content-Length bodies only, one thread per connection. The handler runs on
// the connection's thread and may block (it gets the stop signal to wait on).
class HttpServer {
  public:
    using Handler = std::function<HttpServerReply(const HttpServerRequest&, const Signal& stop)>;
    explicit HttpServer(Handler handler) : handler_(std::move(handler)) {}
    ~HttpServer() { stop(); }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on 127.0.0.1:`port` (0 picks a free port). False on failure.
    bool start(std::uint16_t port = 0);
    // Closes the listener and every connection, and joins their threads.
    void stop();
    std::uint16_t port() const { return port_; }

  private:
    void acceptLoop();
    void serve(UniqueFd fd);

    Handler handler_;
    UniqueFd listener_;
    std::uint16_t port_ = 0;
    Signal stop_;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> connections_;
};

}  // namespace logservice
}  // namespace mirel::sim
