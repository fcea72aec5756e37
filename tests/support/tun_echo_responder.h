#pragma once

// A scripted ICMP echo responder behind a tun device (header-only), for tests
// that need exact loss, delays or duplicated replies without netem.
//
//   NetNamespace ns; ns.enablePingSockets();
//   TunEchoResponder responder(ns, "10.199.2.1/24", [](int seq) {
//       return EchoAnswer{seq < 2, 1, std::chrono::milliseconds(0)};  // answer 0 and 1 only
//   });
//   // echo requests to any other 10.199.2.x from inside ns now get scripted replies
//
// The tun device lives in the namespace and goes with it; the responder thread
// is stopped and joined at destruction.

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/netns.h"

namespace mirel::test {

struct EchoAnswer {
    bool answer = true;
    int copies = 1;  // replies sent per request (2 or more: duplicates)
    std::chrono::milliseconds delay{0};
};

class TunEchoResponder {
  public:
    using Policy = std::function<EchoAnswer(int sequence)>;

    // Creates tun `device` in `ns` with `address` (a.b.c.d/len), brings it up and
    // answers echo requests routed into it according to `policy` (called on the
    // responder thread).
    TunEchoResponder(const NetNamespace& ns, const std::string& address, Policy policy,
                     const std::string& device = "echotun")
        : policy_(std::move(policy)) {
        ns.runInside([&] {
            fd_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
            if (fd_ < 0)
                throw std::runtime_error("open /dev/net/tun failed");
            ifreq request{};
            request.ifr_flags = IFF_TUN | IFF_NO_PI;
            device.copy(request.ifr_name, IFNAMSIZ - 1);
            if (::ioctl(fd_, TUNSETIFF, &request) != 0) {
                ::close(fd_);
                throw std::runtime_error("TUNSETIFF failed");
            }
        });
        stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
        ns.ip({"addr", "add", address, "dev", device});
        ns.ip({"link", "set", device, "up"});
        thread_ = std::thread([this] { loop(); });
    }
    ~TunEchoResponder() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
        thread_.join();
        ::close(stop_fd_);
        ::close(fd_);
    }
    TunEchoResponder(const TunEchoResponder&) = delete;
    TunEchoResponder& operator=(const TunEchoResponder&) = delete;

    // Echo requests seen so far (read after the pinging is done).
    int requests() const { return requests_.load(); }

    static std::uint16_t checksum(const std::uint8_t* data, std::size_t length) {
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i + 1 < length; i += 2) sum += (data[i] << 8) | data[i + 1];
        if (length % 2)
            sum += data[length - 1] << 8;
        while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
        return static_cast<std::uint16_t>(~sum);
    }

  private:
    struct Pending {
        std::chrono::steady_clock::time_point due;
        std::vector<std::uint8_t> packet;
    };

    void loop() {
        std::vector<Pending> pending;
        std::uint8_t buffer[2048];
        for (;;) {
            int timeout_ms = -1;
            const auto now = std::chrono::steady_clock::now();
            for (auto it = pending.begin(); it != pending.end();) {
                if (it->due <= now) {
                    [[maybe_unused]] auto n = ::write(fd_, it->packet.data(), it->packet.size());
                    it = pending.erase(it);
                } else {
                    const auto left =
                        std::chrono::duration_cast<std::chrono::milliseconds>(it->due - now)
                            .count() +
                        1;
                    if (timeout_ms < 0 || left < timeout_ms)
                        timeout_ms = static_cast<int>(left);
                    ++it;
                }
            }
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            if (::poll(fds, 2, timeout_ms) < 0)
                continue;
            if (fds[1].revents)
                return;
            if (!(fds[0].revents & POLLIN))
                continue;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 28 || (buffer[0] >> 4) != 4 || buffer[9] != 1)
                continue;
            const std::size_t header = (buffer[0] & 0x0f) * 4u;
            if (header + 8 > static_cast<std::size_t>(n) || buffer[header] != 8)
                continue;
            ++requests_;
            const int sequence = (buffer[header + 6] << 8) | buffer[header + 7];
            const EchoAnswer answer = policy_(sequence);
            if (!answer.answer)
                continue;
            std::vector<std::uint8_t> reply(buffer, buffer + n);
            for (int i = 0; i < 4; ++i) std::swap(reply[12 + i], reply[16 + i]);
            reply[header] = 0;  // echo reply
            reply[header + 2] = reply[header + 3] = 0;
            const auto icmp_sum = checksum(&reply[header], reply.size() - header);
            reply[header + 2] = static_cast<std::uint8_t>(icmp_sum >> 8);
            reply[header + 3] = static_cast<std::uint8_t>(icmp_sum);
            reply[10] = reply[11] = 0;
            const auto ip_sum = checksum(reply.data(), header);
            reply[10] = static_cast<std::uint8_t>(ip_sum >> 8);
            reply[11] = static_cast<std::uint8_t>(ip_sum);
            for (int copy = 0; copy < answer.copies; ++copy)
                pending.push_back({std::chrono::steady_clock::now() + answer.delay, reply});
        }
    }

    Policy policy_;
    int fd_ = -1;
    int stop_fd_ = -1;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace mirel::test
