#pragma once

// DNS for tests of the DNS override (header-only): a server that counts the
// queries it gets, and one query to systemd-resolved's stub listener.

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "mirel/base/unique_fd.h"
#include "tests/support/netns.h"

namespace mirel::test {

// A DNS server on one address of the network namespace at `netnsPath`:
// answers every query for an A record with 10.199.99.1 and counts the queries
// it gets.
class CountingDnsServer {
  public:
    CountingDnsServer(const std::string& netnsPath, const std::string& address) {
        std::thread([&] {
            EnterNetns inside(netnsPath);
            fd_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(53);
            ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
            if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
                fd_.reset();
        }).join();
        if (!fd_)
            throw std::runtime_error("cannot listen on " + address + ":53");
        thread_ = std::thread([this] { serve(); });
    }
    ~CountingDnsServer() {
        stop_ = true;
        thread_.join();
    }
    int queries() const { return queries_; }
    void reset() { queries_ = 0; }

  private:
    void serve() {
        while (!stop_) {
            pollfd ready{fd_.get(), POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            unsigned char query[512];
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t n = ::recvfrom(fd_.get(), query, sizeof query, 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (n < 12)
                continue;
            // The question ends after its name's labels and the type and class.
            std::size_t at = 12;
            while (at < std::size_t(n) && query[at] != 0 && query[at] < 64) at += 1 + query[at];
            if (at + 5 > std::size_t(n) || query[at] != 0)
                continue;
            ++queries_;
            const int type = (query[at + 1] << 8) | query[at + 2];
            const std::string question(reinterpret_cast<char*>(query), at + 5);
            const std::string additional(reinterpret_cast<char*>(query) + at + 5,
                                         std::size_t(n) - at - 5);
            std::string reply = question;
            reply[2] = char(0x81);  // a response, recursion desired
            reply[3] = char(0x80);  // recursion available, no error
            reply[6] = reply[8] = reply[9] = 0;
            reply[7] = type == 1 ? 1 : 0;
            if (type == 1) {
                reply += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x00\x00\x04", 12);
                reply += std::string("\x0a\xc7\x63\x01", 4);
            }
            reply += additional;  // an EDNS record comes back as it came
            ::sendto(fd_.get(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                     fromSize);
        }
    }

    UniqueFd fd_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
};

// One A query for `name` to resolved's stub listener of the calling thread's
// network namespace; true when answered.
inline bool resolves(const std::string& name) {
    std::string query("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    std::size_t start = 0;
    while (start < name.size()) {
        const auto dot = name.find('.', start);
        const auto label = name.substr(start, dot == std::string::npos ? dot : dot - start);
        query += char(label.size()) + label;
        start = dot == std::string::npos ? name.size() : dot + 1;
    }
    query += std::string("\x00\x00\x01\x00\x01", 5);
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in stub{};
    stub.sin_family = AF_INET;
    stub.sin_port = htons(53);
    ::inet_pton(AF_INET, "127.0.0.53", &stub.sin_addr);
    ::sendto(fd.get(), query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&stub),
             sizeof stub);
    pollfd ready{fd.get(), POLLIN, 0};
    if (::poll(&ready, 1, 5000) != 1)
        return false;
    unsigned char reply[512];
    const ssize_t n = ::recv(fd.get(), reply, sizeof reply, 0);
    return n >= 12 && (reply[3] & 0x0f) == 0 && reply[7] >= 1;
}

}  // namespace mirel::test
