#pragma once

// Counts the IPv4 packets that pass one device of a network namespace, both
// ways, that match a rule: a packet socket read on a thread of its own.
//
//   test::PacketTap tap(client, "velmora0", test::udpTo("10.199.50.1", 7000));
//   ... tap.count() ...

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>

#include "mirel/base/unique_fd.h"
#include "tests/support/netns.h"

namespace mirel::test {

// One IPv4 packet, from its header on.
using PacketRule = std::function<bool(std::span<const std::uint8_t> ipv4)>;

inline std::uint32_t ipv4Word(std::span<const std::uint8_t> packet, std::size_t at) {
    return std::uint32_t{packet[at]} << 24 | std::uint32_t{packet[at + 1]} << 16 |
           std::uint32_t{packet[at + 2]} << 8 | packet[at + 3];
}

inline std::uint32_t ipv4Of(const std::string& text) {
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1)
        throw std::runtime_error("not an IPv4 address: " + text);
    return ntohl(address.s_addr);
}

// UDP datagrams to `address`:`port`; with `notFrom`, only those whose source is not it.
inline PacketRule udpTo(const std::string& address, std::uint16_t port,
                        const std::string& notFrom = "") {
    const std::uint32_t to = ipv4Of(address);
    const std::uint32_t except = notFrom.empty() ? 0 : ipv4Of(notFrom);
    return [to, port, except](std::span<const std::uint8_t> p) {
        if (p.size() < 20 || (p[0] >> 4) != 4 || p[9] != IPPROTO_UDP)
            return false;
        const std::size_t header = std::size_t{p[0] & 0x0fu} * 4;
        if (p.size() < header + 8 || ipv4Word(p, 16) != to ||
            (std::uint16_t{p[header + 2]} << 8 | p[header + 3]) != port)
            return false;
        return except == 0 || ipv4Word(p, 12) != except;
    };
}

class PacketTap {
  public:
    PacketTap(const NetNamespace& ns, const std::string& device, PacketRule rule)
        : rule_(std::move(rule)), stop_(::eventfd(0, EFD_CLOEXEC)) {
        ns.runInside([&] {
            // Protocol 0 takes in nothing until the bind names the device: a
            // socket opened for every protocol takes what passes any device meanwhile.
            socket_.reset(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            sockaddr_ll where{};
            where.sll_family = AF_PACKET;
            where.sll_protocol = htons(ETH_P_ALL);
            where.sll_ifindex = static_cast<int>(::if_nametoindex(device.c_str()));
            if (!socket_ || where.sll_ifindex == 0 ||
                ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
                throw std::runtime_error("cannot tap " + device + ": " + std::strerror(errno));
        });
        reader_ = std::thread([this] { read(); });
    }
    ~PacketTap() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stop_.get(), &one, sizeof one);
        reader_.join();
    }
    PacketTap(const PacketTap&) = delete;
    PacketTap& operator=(const PacketTap&) = delete;

    std::size_t count() const { return count_.load(); }

  private:
    void read() {
        std::uint8_t packet[65536];
        for (;;) {
            pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents & POLLIN)
                return;
            if (fds[0].revents & POLLNVAL)
                return;
            if (fds[0].revents & POLLERR) {
                // The device went down: the error is taken, the tap goes on.
                int error = 0;
                socklen_t size = sizeof error;
                ::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &size);
                continue;
            }
            const ssize_t n = ::recv(socket_.get(), packet, sizeof packet, MSG_DONTWAIT);
            if (n > 0 && rule_(std::span<const std::uint8_t>(packet, static_cast<std::size_t>(n))))
                ++count_;
        }
    }

    PacketRule rule_;
    UniqueFd stop_;
    UniqueFd socket_;
    std::atomic<std::size_t> count_{0};
    std::thread reader_;
};

}  // namespace mirel::test
