/*
 * Serves HTTP/1.1 on the loopback address for simulators. start binds a listener and creates an
 * eventfd, then one thread accepts connections and gives each its own thread running serve. serve
 * reads requests through a Reader, passes each one to the handler, and writes the reply according
 * to its action. It keeps looping on the same connection until the client asks to close, a read or
 * send fails, or the server stops. stop writes the eventfd once and nothing ever reads it back, so
 * it stays readable and wakes the acceptor, every blocked read and every delay.
 */
#include "tools/http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace mirel::sim {
namespace {

// Limit on bytes buffered while waiting for one CRLF-ended line, and on the summed length of all
// header lines of a request.
constexpr std::size_t kMaxHead = 64 * 1024;
// Limit on one request body (256 MiB); a chunked body is checked against it each time a chunk size
// is read.
constexpr std::size_t kMaxBody = 256 * 1024 * 1024;

std::string lower(std::string text) {
    // Casting to unsigned char keeps bytes above 127 out of the negative range that std::tolower
    // does not accept.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // Leading spaces and tabs are stripped, and trailing ones plus carriage returns, so "  a b \r"
    // gives "a b"; an all-blank string gives an empty one.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Buffered reads from one connection that give up when the server stops.
class Reader {
  public:
    Reader(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}
    // More bytes into buffer_; false on end, error or stop.
    bool fill() {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        for (;;) {
            const int rc = ::poll(fds, 2, -1);
            if (rc < 0 && errno == EINTR)
                continue;
            // The stop event wins even when the socket also has data, so once stop is written no
            // further request is read.
            if (rc < 0 || (fds[1].revents & POLLIN))
                return false;
            break;
        }
        char chunk[64 * 1024];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        // Zero from recv means the peer closed, which ends the connection like an error.
        if (n <= 0)
            return false;
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    // Only CRLF ends a line; a bare LF stays inside it. The size check runs before each fill, so
    // the buffer may grow to limit plus one 64 KiB chunk before giving up.
    bool line(std::string* out, std::size_t limit) {
        for (;;) {
            const auto end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                *out = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return true;
            }
            if (buffer_.size() > limit || !fill())
                return false;
        }
    }
    bool bytes(std::size_t count, std::string* out) {
        while (buffer_.size() < count) {
            if (!fill())
                return false;
        }
        // Appends rather than replaces, so successive chunks accumulate in the same body.
        out->append(buffer_, 0, count);
        buffer_.erase(0, count);
        return true;
    }

  private:
    int fd_;
    int stopFd_;
    std::string buffer_;
};

bool readRequest(Reader& reader, HttpRequest* request) {
    std::string line;
    do {
        // Blank lines before the request line are skipped.
        if (!reader.line(&line, kMaxHead))
            return false;
    } while (line.empty());
    const auto sp1 = line.find(' ');
    // The first and last spaces bound the target, so "GET /a b HTTP/1.1" gives target "/a b"; a
    // line with a single space is rejected, and the version text is not checked.
    const auto sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1)
        return false;
    request->method = line.substr(0, sp1);
    request->target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t headBytes = 0;
    for (;;) {
        if (!reader.line(&line, kMaxHead))
            return false;
        // Counts line contents only, without their CRLFs.
        headBytes += line.size();
        if (headBytes > kMaxHead)
            return false;
        if (line.empty())
            break;
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            return false;
        const std::string name = lower(trim(line.substr(0, colon)));
        const std::string value = trim(line.substr(colon + 1));
        auto& slot = request->headers[name];
        // Names are lowercased, so "X: a" then "x: b" leave the single value "a,b".
        slot = slot.empty() ? value : slot + "," + value;
    }
    // A chunked body is used instead of Content-Length; this branch returns without looking at
    // that header.
    if (lower(request->header("transfer-encoding")) == "chunked") {
        for (;;) {
            if (!reader.line(&line, kMaxHead))
                return false;
            // strtoul stops at the first non-hex character, so "1a;ext" reads as 26 and chunk
            // extensions are ignored.
            const std::size_t size = std::strtoul(line.c_str(), nullptr, 16);
            if (request->body.size() + size > kMaxBody)
                return false;
            if (size == 0) {
                // Trailer lines are read and discarded up to the blank line.
                do {
                    if (!reader.line(&line, kMaxHead))
                        return false;
                } while (!line.empty());
                return true;
            }
            if (!reader.bytes(size, &request->body))
                return false;
            std::string crlf;
            // The CRLF after each chunk's data is consumed without checking its content.
            if (!reader.bytes(2, &crlf))
                return false;
        }
    }
    const std::string length = request->header("content-length");
    if (!length.empty()) {
        // With no Content-Length header the body stays empty.
        const std::size_t size = std::strtoul(length.c_str(), nullptr, 10);
        if (size > kMaxBody)
            return false;
        if (!reader.bytes(size, &request->body))
            return false;
    }
    return true;
}

// The simulators' own write loop (not the core's writeAll): socket sends that
// never raise SIGPIPE when a client under test hangs up.
bool sendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero or an error other than EINTR ends the send with false.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Kept apart from the object-store client's own table on purpose: a simulator
// that shared the client's reason phrases could not catch a wrong one there.
const char* usualReason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            // Codes not listed get the phrase "Status".
            return "Status";
    }
}

// Content-Length comes from declaredLength, not from the body, so a reply can promise more bytes
// than it sends.
std::string head(const HttpReply& reply, std::size_t declaredLength) {
    std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       (reply.reason.empty() ? usualReason(reply.status) : reply.reason) + "\r\n";
    for (const auto& [name, value] : reply.headers) text += name + ": " + value + "\r\n";
    text += "Content-Length: " + std::to_string(declaredLength) + "\r\n\r\n";
    return text;
}

}  // namespace

bool HttpServer::start(std::uint16_t port, std::string* error) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    stopEvent_.reset(::eventfd(0, EFD_CLOEXEC));
    if (!listener_ || !stopEvent_) {
        *error = std::strerror(errno);
        return false;
    }
    const int yes = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 64) != 0) {
        *error = std::string("bind/listen: ") + std::strerror(errno);
        return false;
    }
    socklen_t size = sizeof address;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
}

void HttpServer::stop() {
    // Returns at once when start never launched the acceptor, and on any call after the first
    // join, which also covers the destructor.
    if (!acceptor_.joinable())
        return;
    stopping_ = true;
    const std::uint64_t one = 1;
    // Adds 1 to the eventfd counter, making it readable for every poll from now on.
    [[maybe_unused]] auto n = ::write(stopEvent_.get(), &one, sizeof one);
    acceptor_.join();
    std::list<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // The acceptor is already joined, so no worker can be added after this swap.
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
}

bool HttpServer::waitStop(std::chrono::milliseconds duration) {
    pollfd fds[1] = {{stopEvent_.get(), POLLIN, 0}};
    // True when stop happened before `duration` elapsed, false on timeout.
    return ::poll(fds, 1, static_cast<int>(duration.count())) > 0;
}

void HttpServer::acceptLoop() {
    while (!stopping_) {
        pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stopEvent_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Once stop is signalled, a pending connection is not accepted.
        if (fds[1].revents & POLLIN)
            return;
        const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept only goes back to waiting.
        if (fd < 0)
            continue;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpServer::serve(int rawFd) {
    // UniqueFd owns the socket, so every return below closes it.
    UniqueFd fd(rawFd);
    Reader reader(fd.get(), stopEvent_.get());
    for (;;) {
        HttpRequest request;
        if (!readRequest(reader, &request))
            return;
        // Runs on this connection's thread, so the handler may run concurrently for different
        // connections.
        const HttpReply reply = handler_(request);
        if (reply.action == HttpReply::Action::Stall) {
            // Returns early when the server stops; either way the socket closes without a reply.
            waitStop(reply.wait);
            return;  // never answers
        }
        // Stopping during the delay drops the request unanswered.
        if (reply.action == HttpReply::Action::Delay && waitStop(reply.wait))
            return;
        if (reply.action == HttpReply::Action::ResetMidBody) {
            // A 4-byte body is sent whole while the head declares 104 bytes; a longer one sends
            // only its first 10.
            const std::size_t sent = std::min<std::size_t>(reply.body.size(), 10);
            sendAll(fd.get(), head(reply, reply.body.size() + 100) + reply.body.substr(0, sent));
            const linger reset{1, 0};
            ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            return;  // closing with linger 0 sends a reset
        }
        if (!sendAll(fd.get(),
                     head(reply, reply.body.size()) + (request.method == "HEAD" ? "" : reply.body)))
            return;
        // Any other value keeps the connection alive, and the same Reader keeps bytes already
        // buffered for the next request.
        if (lower(request.header("connection")) == "close")
            return;
    }
}

}  // namespace mirel::sim
