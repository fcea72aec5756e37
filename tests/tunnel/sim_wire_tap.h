#pragma once

// A relay on loopback between the client and the access-server simulator: it
// passes every datagram on unchanged, one by one, and notes the counter of
// each data message the simulator sends in the order it came off the wire, so
// a test can see the order of the counters themselves, which the client's
// replay window would hide; and the key slot and size of each data message
// the client sends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "mirel/base/signal.h"
#include "mirel/base/unique_fd.h"
#include "mirel/tunnel/wire_format.h"

namespace mirel::test {

class SimWireTap {
  public:
    // Binds on 127.0.0.1 in the calling thread's network namespace and relays
    // to the simulator at `serverPort` there.
    explicit SimWireTap(std::uint16_t serverPort)
        : clientSide_(boundSocket()), serverSide_(boundSocket()) {
        sockaddr_in server = loopback(serverPort);
        ::connect(serverSide_.get(), reinterpret_cast<sockaddr*>(&server), sizeof server);
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ::getsockname(clientSide_.get(), reinterpret_cast<sockaddr*>(&bound), &length);
        port_ = ntohs(bound.sin_port);
        thread_ = std::thread([this] { relay(); });
    }
    ~SimWireTap() {
        stop_.close();
        thread_.join();
    }
    SimWireTap(const SimWireTap&) = delete;
    SimWireTap& operator=(const SimWireTap&) = delete;

    // Where the client sends.
    std::uint16_t port() const { return port_; }
    std::vector<std::uint64_t> serverCounters() const {
        std::lock_guard lock(mutex_);
        return counters_;
    }

    struct ClientMessage {
        std::uint8_t slot;
        std::size_t size;
    };
    std::vector<ClientMessage> clientMessages() const {
        std::lock_guard lock(mutex_);
        return clientMessages_;
    }

  private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    static UniqueFd boundSocket() {
        UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        const int bytes = 8 << 20;  // a burst waits here while the relay catches up
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
        sockaddr_in address = loopback(0);
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        return fd;
    }

    void relay() {
        std::vector<std::uint8_t> buffer(65536);
        std::optional<sockaddr_in> client;
        while (!stop_.closed()) {
            pollfd fds[3] = {{clientSide_.get(), POLLIN, 0},
                             {serverSide_.get(), POLLIN, 0},
                             {stop_.fd(), POLLIN, 0}};
            ::poll(fds, 3, stop_.fd() < 0 ? 50 : -1);
            for (;;) {
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t n = ::recvfrom(clientSide_.get(), buffer.data(), buffer.size(), 0,
                                             reinterpret_cast<sockaddr*>(&from), &length);
                if (n < 0)
                    break;
                client = from;
                const std::span datagram(buffer.data(), static_cast<std::size_t>(n));
                if (datagram.size() >= kMessageHeaderSize &&
                    parseZantivpnHeader(datagram).type == msgTypeData) {
                    std::lock_guard lock(mutex_);
                    clientMessages_.push_back({datagram[kKeyIndexOffset], datagram.size()});
                }
                ::send(serverSide_.get(), buffer.data(), static_cast<std::size_t>(n), 0);
            }
            for (;;) {
                const ssize_t n = ::recv(serverSide_.get(), buffer.data(), buffer.size(), 0);
                if (n < 0)
                    break;
                const std::span datagram(buffer.data(), static_cast<std::size_t>(n));
                if (datagram.size() >= kMessageHeaderSize &&
                    parseZantivpnHeader(datagram).type == msgTypeData) {
                    std::lock_guard lock(mutex_);
                    counters_.push_back(readDataCounter(datagram));
                }
                if (client)
                    ::sendto(clientSide_.get(), datagram.data(), datagram.size(), 0,
                             reinterpret_cast<const sockaddr*>(&*client), sizeof *client);
            }
        }
    }

    UniqueFd clientSide_, serverSide_;
    std::uint16_t port_ = 0;
    Signal stop_;
    mutable std::mutex mutex_;
    std::vector<std::uint64_t> counters_;        // guarded by mutex_
    std::vector<ClientMessage> clientMessages_;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace mirel::test
