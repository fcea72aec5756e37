#include "mirel/ipc/loopback_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mirel/base/signal.h"

namespace mirel {
namespace {

// When the stop Signal has no fd, poll wakes at least this often to check whether it was closed.
constexpr int kNoEventFdPollMs = 50;

std::string errnoText(int err) {
    return std::strerror(err);
}

sockaddr_in loopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Waits for `events` on `fd`. Returns Ok when ready, Stopped, TimedOut or Error.
ioStatus waitFor(int fd, short events, const Signal* stop,
                 std::optional<std::chrono::steady_clock::time_point> deadline,
                 std::string& error) {
    // The loop checks stop again and recomputes the timeout after EINTR or a wakeup with no event.
    for (;;) {
        if (stop && stop->closed())
            return ioStatus::Stopped;
        int timeout_ms = -1;
        if (deadline) {
            // Rounds up so that time still left never becomes a zero timeout. Example: 0.4 ms left
            // gives 1 ms, not a busy poll with 0 that returns TimedOut too early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return ioStatus::TimedOut;
            // Clamped so that a far-off deadline still fits in poll's int timeout.
            timeout_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
        }
        pollfd fds[2] = {{fd, events, 0}, {-1, POLLIN, 0}};
        nfds_t count = 1;
        if (stop) {
            if (stop->fd() >= 0) {
                fds[1].fd = stop->fd();
                count = 2;
            } else if (timeout_ms < 0 || timeout_ms > kNoEventFdPollMs) {
                timeout_ms = kNoEventFdPollMs;
            }
        }
        const int ready = ::poll(fds, count, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            error = errnoText(errno);
            return ioStatus::Error;
        }
        // Stop is checked before the socket, so a stop wins when both are ready.
        if (count == 2 && fds[1].revents != 0)
            return ioStatus::Stopped;
        // Any revents counts as ready, POLLERR and POLLHUP included; the following send, recv or
        // accept then reports the actual failure.
        if (fds[0].revents != 0)
            return ioStatus::Ok;
    }
}

}  // namespace

UniqueFd listenLoopback(int port, std::string& error) {
    // Port 0 is accepted here, so the kernel picks a port; localPortOf tells which one.
    if (port < 0 || port > 65535) {
        error = "port out of range";
        return {};
    }
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        error = errnoText(errno);
        return {};
    }
    // Lets a restarted program take its port back while old connections linger
    // in TIME_WAIT; on Linux it never lets two listeners share a port.
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in address = loopbackAddress(port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0) {
        // errno comes from whichever of bind or listen failed.
        error = "listen tcp 127.0.0.1:" + std::to_string(port) + ": " + errnoText(errno);
        return {};
    }
    return fd;
}

int localPortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Returns 0 when the address cannot be read.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

UniqueFd connectLoopback(int port, std::string& error, const Signal* stop) {
    // Port 0 is refused here, because connecting needs a real port.
    if (port <= 0 || port > 65535) {
        error = "dial tcp 127.0.0.1:" + std::to_string(port) + ": invalid port";
        return {};
    }
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        error = errnoText(errno);
        return {};
    }
    const std::string dial = "dial tcp 127.0.0.1:" + std::to_string(port) + ": ";
    const sockaddr_in address = loopbackAddress(port);
    // Without a stop signal, a pending connect waits with no time limit.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Loopback mostly answers at once; a listener that takes nothing does not.
        if (errno != EINPROGRESS && errno != EINTR) {
            error = dial + errnoText(errno);
            return {};
        }
        if (const ioStatus waited = waitFor(fd.get(), POLLOUT, stop, std::nullopt, error);
            waited != ioStatus::Ok) {
            error = dial + (waited == ioStatus::Stopped ? std::string("stopped") : error);
            return {};
        }
        int failure = 0;
        socklen_t length = sizeof failure;
        // SO_ERROR holds the outcome of the non-blocking connect once the socket is writable.
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &failure, &length) != 0)
            failure = errno;
        if (failure != 0) {
            error = dial + errnoText(failure);
            return {};
        }
    }
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

readResult readSome(int fd, char* buffer, std::size_t size, const Signal* stop,
                    std::optional<std::chrono::steady_clock::time_point> deadline) {
    readResult result;
    for (;;) {
        result.status = waitFor(fd, POLLIN, stop, deadline, result.error);
        if (result.status != ioStatus::Ok)
            return result;
        const ssize_t n = ::recv(fd, buffer, size, 0);
        if (n > 0) {
            result.bytes = static_cast<std::size_t>(n);
            return result;
        }
        if (n == 0) {
            result.status = ioStatus::PeerClosed;
            result.error = "EOF";
            return result;
        }
        // No data after POLLIN, or an interrupted recv, goes back to waiting, so a spurious wakeup
        // does not return zero bytes.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        result.status = ioStatus::Error;
        result.error = errnoText(errno);
        return result;
    }
}

// *written is added to, not reset, so callers start it at zero. Stop is checked before each send,
// so a stop can cut the data short with *written telling how much went out. MSG_NOSIGNAL turns a
// closed peer into an EPIPE error instead of a signal.
ioStatus writeAll(int fd, std::string_view data, const Signal* stop, std::string& error,
                  std::optional<std::chrono::steady_clock::time_point> deadline,
                  std::size_t* written) {
    while (!data.empty()) {
        if (stop && stop->closed())
            return ioStatus::Stopped;
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            if (written)
                *written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // With a deadline already past, the first send that would block returns TimedOut.
            const ioStatus status = waitFor(fd, POLLOUT, stop, deadline, error);
            if (status != ioStatus::Ok)
                return status;
            continue;
        }
        // send returning 0 for non-empty data is reported as an error.
        error = n < 0 ? errnoText(errno) : "short write";
        return ioStatus::Error;
    }
    return ioStatus::Ok;
}

ioStatus acceptOne(int listen_fd, const Signal* stop, UniqueFd& accepted, std::string& error,
                   std::optional<std::chrono::steady_clock::time_point> deadline) {
    // Loops until one connection is accepted or the wait ends; each accepted socket is
    // non-blocking and has TCP_NODELAY set.
    for (;;) {
        const ioStatus status = waitFor(listen_fd, POLLIN, stop, deadline, error);
        if (status != ioStatus::Ok)
            return status;
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            accepted.reset(fd);
            return ioStatus::Ok;
        }
        // The connection went away before we took it: nothing to report.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED)
            continue;
        error = errnoText(errno);
        return ioStatus::Error;
    }
}

}  // namespace mirel
