/*
 * Serves HTTP/1.1 on the loopback interface: start binds and listens, then one acceptor thread
 * polls the listener and starts one thread per accepted connection. Each connection thread loops:
 * it reads a head, parses the request line and headers, reads a Content-Length body, and passes
 * the request to the handler. Every blocking wait also polls the shared stop signal, so closing it
 * in stop wakes the acceptor and all connection threads, which stop then joins. Bytes past the
 * current request stay in the connection's buffer for the next request on a kept-alive connection.
 */
#include "tools/log_service_sim/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <strings.h>
#include <cerrno>
#include <cstring>

#include "mirel/base/logger.h"

namespace mirel::sim {
namespace {

// Limit on buffered bytes while no blank line has been found. The check runs before each read, so
// the buffer can pass it by up to one 16 KiB chunk before the connection is dropped without a
// reply.
constexpr size_t kMaxHead = 64 * 1024;
// Largest accepted Content-Length, 16 MiB; a larger value is answered 413.
constexpr size_t kMaxBody = 16 * 1024 * 1024;

// Reason phrase for the status line; any status not listed, such as 418, gets the placeholder
// "Status".
const char* reasonOf(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Status";
    }
}

// Strips spaces and tabs at the front and spaces, tabs and carriage returns at the back; all-blank
// input gives an empty string. Example: "  text/plain \t" becomes "text/plain".
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Reads more bytes into `buffer`; false on end, error or stop.
bool readMore(int fd, const Signal& stop, std::string& buffer) {
    // Polls the socket together with the stop signal's descriptor, which is left out when
    // negative. The 200 ms timeout makes the loop recheck stop even when no descriptor becomes
    // ready.
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
        const int n = ::poll(fds, stop.fd() >= 0 ? 2 : 1, 200);
        if (stop.closed())
            return false;
        if (n < 0 && errno != EINTR)
            return false;
        // An interrupted poll (n < 0 with EINTR) and a timeout both land here and retry.
        if (n <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char chunk[16384];
        // One recv per call, and the caller loops until it has enough; zero means the peer closed.
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(got));
        return true;
    }
}

// Loops because send may write only part of the data. EINTR retries, and MSG_NOSIGNAL turns a
// closed peer into an error return instead of SIGPIPE.
bool writeAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Always appends Content-Length from the body, so reply headers should not carry their own.
// Example: {404, {}, "no"} renders "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno".
std::string render(const HttpServerReply& reply) {
    std::string out =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonOf(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
    out += reply.body;
    return out;
}

}  // namespace

// Linear scan, so the first of repeated headers wins.
const std::string* HttpServerRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return &value;
    }
    return nullptr;
}

bool HttpServer::start(std::uint16_t port) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener_)
        return false;
    int one = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Loopback only: nothing off the machine can connect.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_.get(), 64) != 0) {
        listener_.reset();
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    // With port 0 the kernel picks a free port, and getsockname reads it back so port() reports
    // the real one.
    port_ = ntohs(addr.sin_port);
    // The acceptor starts only after listening succeeded, so a failed start leaves no thread to
    // join.
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
}

// Closing the signal wakes every poll. The acceptor is joined before the list is taken, so no
// thread can be added after the swap and be missed; the connection threads are joined with the
// lock released.
void HttpServer::stop() {
    stop_.close();
    if (acceptor_.joinable())
        acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(connections_);
    }
    for (auto& t : threads) t.join();
    listener_.reset();
}

void HttpServer::acceptLoop() {
    while (!stop_.closed()) {
        pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
        const int n = ::poll(fds, stop_.fd() >= 0 ? 2 : 1, 200);
        if (n <= 0 || !(fds[0].revents & POLLIN))
            continue;
        UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client)
            continue;
        std::lock_guard lock(mutex_);
        // The thread owns the client descriptor, which closes when serve returns.
        connections_.emplace_back(
            [this, fd = std::move(client)]() mutable { serve(std::move(fd)); });
    }
}

void HttpServer::serve(UniqueFd fd) {
    std::string buffer;
    while (!stop_.closed()) {
        size_t headEnd;
        // Waits for the blank line that ends the head. Past kMaxHead, on read failure or on stop,
        // the connection closes with no reply.
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > kMaxHead || !readMore(fd.get(), stop_, buffer))
                return;
        }
        HttpServerRequest request;
        const std::string head = buffer.substr(0, headEnd);
        // Drops the head and its four-byte terminator; what follows is body or the next request.
        buffer.erase(0, headEnd + 4);
        size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const size_t s1 = requestLine.find(' ');
        // The first and last spaces split method, target and version, so a line with fewer than
        // two spaces gets 400. Example: "GET /x HTTP/1.1" gives method "GET" and target "/x".
        const size_t s2 = requestLine.rfind(' ');
        if (s1 == std::string::npos || s2 == s1) {
            writeAll(fd.get(), render({400, {{"Connection", "close"}}, "bad request line"}));
            return;
        }
        request.method = requestLine.substr(0, s1);
        request.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
        // Each later line is split at its first colon and its value trimmed; lines with no colon
        // are skipped.
        while (lineEnd != std::string::npos) {
            const size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line = head.substr(
                start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
        }
        // Any Transfer-Encoding, whatever its value, is answered 411 and the connection is closed,
        // since only Content-Length bodies are read.
        if (request.header("Transfer-Encoding")) {
            writeAll(fd.get(),
                     render({411, {{"Connection", "close"}}, "chunked bodies not served"}));
            return;
        }
        size_t length = 0;
        if (const std::string* cl = request.header("Content-Length")) {
            char* end = nullptr;
            const unsigned long long v = std::strtoull(cl->c_str(), &end, 10);
            // Empty, non-numeric or trailing-junk values and values over 16 MiB all get 413; a
            // missing header means no body.
            if (cl->empty() || *end != '\0' || v > kMaxBody) {
                writeAll(fd.get(), render({413, {{"Connection", "close"}}, "bad length"}));
                return;
            }
            length = static_cast<size_t>(v);
        }
        // Reads until the whole body is buffered; extra bytes stay for the next pipelined request.
        while (buffer.size() < length) {
            if (!readMore(fd.get(), stop_, buffer))
                return;
        }
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);

        // The handler may block on the stop signal; once stop is closed, its reply is not sent.
        HttpServerReply reply = handler_(request, stop_);
        if (stop_.closed() || !writeAll(fd.get(), render(reply)))
            return;
    }
}

}  // namespace mirel::sim
