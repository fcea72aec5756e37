/*
 * Tests how nativeBind handles a failing system call by giving it a FailingOnce: the first
 * matching sendmmsg or recvmmsg returns an error and every later call goes to the real
 * SystemCalls. BindWithPeer pairs such a bind on an ephemeral IPv4 port with a plain loopback
 * socket. Send cases push six datagrams through SendBatch and check the per-datagram errors, what
 * the peer reads, and the vector counts FailingOnce recorded to see whether segmentation stayed
 * on. Receive cases send one datagram from the peer and check whether Receive looked again past
 * the error or returned it.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "mirel/tunnel/system_calls.h"
#include "mirel/tunnel/udp_bind.h"

namespace mirel {
namespace {

// Fails the first call of one kind (a segmented send: a message of several
// vectors; or any receive) with `error`, then lets the kernel answer; records
// how many vectors each message of each send carried.
class FailingOnce final : public SystemCalls {
  public:
    enum class Kind { SegmentedSend, Receive };
    FailingOnce(Kind kind, int error) : kind_(kind), error_(error) {}

    SysCallResult sendmmsg(int fd, mmsghdr* messages, unsigned count, int flags) override {
        // Vector counts are recorded under the mutex for every message before the failure
        // decision, so the messages of the refused call are recorded as well.
        bool segmented = false;
        {
            std::lock_guard lock(mutex_);
            for (unsigned i = 0; i < count; ++i) {
                vectorsPerMessage.push_back(messages[i].msg_hdr.msg_iovlen);
                segmented = segmented || messages[i].msg_hdr.msg_iovlen > 1;
            }
        }
        // exchange flips the flag atomically, so only one call fails even if sends race, and
        // failed stays true for the test to check.
        if (kind_ == Kind::SegmentedSend && segmented && !failed.exchange(true))
            return {-1, error_};
        return SystemCalls::sendmmsg(fd, messages, count, flags);
    }
    SysCallResult recvmmsg(int fd, mmsghdr* messages, unsigned count, int flags) override {
        // Fails the first receive without calling the kernel, so a datagram already waiting stays
        // queued for the next call.
        if (kind_ == Kind::Receive && !failed.exchange(true))
            return {-1, error_};
        return SystemCalls::recvmmsg(fd, messages, count, flags);
    }

    std::atomic<bool> failed{false};
    std::vector<std::size_t> vectorsPerMessage;

  private:
    const Kind kind_;
    const int error_;
    std::mutex mutex_;
};

struct LoopbackSocket {
    UniqueFd fd;
    std::uint16_t port = 0;
};

LoopbackSocket listenLoopback() {
    LoopbackSocket s;
    s.fd.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!s.fd || ::bind(s.fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(s.fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    s.port = ntohs(address.sin_port);
    return s;
}

// An IPv4 bind that makes its system calls through `calls`, and a plain
// loopback socket as its peer.
struct BindWithPeer {
    // The bind is made only when listenNet returns a falsy value; otherwise it stays null, which
    // each test's first assertion catches. Its IPv6 socket is empty, so only IPv4 paths run.
    BindWithPeer(FailingOnce::Kind kind, int error, bool receiveOffload) : calls(kind, error) {
        UniqueFd v4;
        if (!listenNet("udp4", 0, v4, port))
            bind = std::make_unique<nativeBind>(std::move(v4), UniqueFd(), receiveOffload, calls);
        peer = listenLoopback();
    }
    FailingOnce calls;
    std::uint16_t port = 0;
    std::unique_ptr<nativeBind> bind;  // after `calls`, which it uses
    LoopbackSocket peer;
};

// Reads up to `count` datagrams, waiting at most two seconds for each.
std::vector<std::vector<std::uint8_t>> readDatagrams(int fd, std::size_t count) {
    // Stops early when a poll waits 2 s in vain or recv fails, so callers compare the returned
    // count with what they expected; the 65536-byte buffer holds any UDP payload whole.
    std::vector<std::vector<std::uint8_t>> got;
    std::vector<std::uint8_t> buffer(65536);
    while (got.size() < count) {
        pollfd in{fd, POLLIN, 0};
        if (::poll(&in, 1, 2000) != 1)
            break;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0)
            break;
        got.emplace_back(buffer.begin(), buffer.begin() + n);
    }
    return got;
}

struct SendFailure {
    std::string name;
    int error;
    bool segmentationStaysOn;  // else every later message is a single datagram
    // When set, the error lands on out[0] and that datagram never reaches the peer; the other five
    // still arrive.
    bool firstDatagramFails;
    friend void PrintTo(const SendFailure& c, std::ostream* os) { *os << c.name; }
};

class SegmentedSendFails : public ::testing::TestWithParam<SendFailure> {};

// A system that refuses segmentation (EIO without checksum offload, EINVAL on
// an old kernel) gets the same datagrams one by one; a passing condition gets
// the same send again; any other error costs the one datagram it names.
TEST_P(SegmentedSendFails, FallsBackOrReportsTheDatagram) {
    const SendFailure& c = GetParam();
    BindWithPeer setup(FailingOnce::Kind::SegmentedSend, c.error, false);
    ASSERT_TRUE(setup.bind && setup.peer.fd);
    FailingOnce& calls = setup.calls;
    nativeBind& bind = *setup.bind;
    const LoopbackSocket& receiver = setup.peer;
    const auto to = *parseEndpoint("127.0.0.1:" + std::to_string(receiver.port));

    std::vector<std::vector<std::uint8_t>> payloads;
    // Five 1200-byte payloads and one of 700, each filled with its own index byte, so a lost,
    // doubled or reordered datagram shows up in the comparison.
    for (std::size_t i = 0; i < 6; ++i) payloads.emplace_back(i < 5 ? 1200 : 700, i);
    std::vector<OutgoingDatagram> out;
    for (auto& payload : payloads) out.push_back({payload.data(), payload.size(), {}});
    bind.SendBatch(out, to);
    ASSERT_TRUE(calls.failed);

    // Only out[0] may carry an error, and only when the case says it is lost; retried or
    // fallen-back sends leave every error empty.
    EXPECT_EQ(out[0].error.value(), c.firstDatagramFails ? c.error : 0);
    for (std::size_t i = 1; i < out.size(); ++i) EXPECT_FALSE(out[i].error) << i;
    // Skips the lost datagram: for EMSGSIZE the peer must read payloads 1 to 5, for EIO all six.
    const std::size_t first = c.firstDatagramFails ? 1 : 0;
    const auto got = readDatagrams(receiver.fd.get(), payloads.size() - first);
    ASSERT_EQ(got.size(), payloads.size() - first);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], payloads[first + i]) << i;

    // The first message was the refused run; what followed shows the mode.
    const std::vector<std::size_t> later(calls.vectorsPerMessage.begin() + 1,
                                         calls.vectorsPerMessage.end());
    const bool segmented =
        std::any_of(later.begin(), later.end(), [](std::size_t n) { return n > 1; });
    EXPECT_EQ(segmented, c.segmentationStaysOn);
    if (!c.segmentationStaysOn) {
        // After the fallback the six datagrams went out as six messages.
        EXPECT_EQ(later.size(), payloads.size());
        // Later batches start one by one.
        calls.vectorsPerMessage.clear();
        // The same datagrams sent again check the fallback persists: six single-vector messages,
        // all received in order.
        bind.SendBatch(out, to);
        EXPECT_EQ(calls.vectorsPerMessage, std::vector<std::size_t>(payloads.size(), 1));
        EXPECT_EQ(readDatagrams(receiver.fd.get(), payloads.size()), payloads);
    }
}

// EIO and EINVAL turn segmentation off and lose nothing; EINTR and EAGAIN repeat the send;
// ENOPROTOOPT and EMSGSIZE cost only the first datagram and keep segmentation on.
INSTANTIATE_TEST_SUITE_P(Errors, SegmentedSendFails,
                         ::testing::Values(SendFailure{"EIO", EIO, false, false},
                                           SendFailure{"EINVAL", EINVAL, false, false},
                                           SendFailure{"EINTR", EINTR, true, false},
                                           SendFailure{"EAGAIN", EAGAIN, true, false},
                                           SendFailure{"ENOPROTOOPT", ENOPROTOOPT, true, true},
                                           SendFailure{"EMSGSIZE", EMSGSIZE, true, true}),
                         [](const auto& param) { return param.param.name; });

struct ReceiveFailure {
    std::string name;
    int error;
    bool ends;  // else the receive looks again and takes the waiting datagram
    friend void PrintTo(const ReceiveFailure& c, std::ostream* os) { *os << c.name; }
};

class ReceiveFails
    : public ::testing::TestWithParam<std::tuple<ReceiveFailure, bool /*receiveOffload*/>> {};

TEST_P(ReceiveFails, EndsOnlyOnRealErrors) {
    const auto& [c, offload] = GetParam();
    BindWithPeer setup(FailingOnce::Kind::Receive, c.error, offload);
    ASSERT_TRUE(setup.bind && setup.peer.fd);
    FailingOnce& calls = setup.calls;
    nativeBind& bind = *setup.bind;
    const LoopbackSocket& sender = setup.peer;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(setup.port);
    // The three-byte datagram is sent before Receive runs, so it is already queued when the
    // injected failure returns.
    const std::uint8_t payload[3] = {7, 8, 9};
    ASSERT_EQ(::sendto(sender.fd.get(), payload, sizeof payload, 0,
                       reinterpret_cast<sockaddr*>(&to), sizeof to),
              3);

    std::uint8_t buffer[64];
    // One slot backed by a 64-byte buffer; Receive fills in its length and source.
    ReceivedDatagram slot{buffer, sizeof buffer, 0, {}};
    std::error_code error;
    // Returns how many slots were filled and reports an ending error through `error`.
    const std::size_t got = bind.Receive(4, std::span(&slot, 1), error);
    EXPECT_TRUE(calls.failed);
    if (c.ends) {
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(error.value(), c.error);
    } else {
        ASSERT_EQ(got, 1u) << error.message();
        EXPECT_FALSE(error);
        EXPECT_EQ(slot.length, 3u);
        EXPECT_EQ(std::memcmp(buffer, payload, 3), 0);
        // The source port must equal the peer's bound port, so the address comes from the real
        // receive after the failed one.
        EXPECT_EQ(slot.source.Port, sender.port);
    }
    bind.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ReceiveFails,
    ::testing::Combine(::testing::Values(ReceiveFailure{"EAGAIN", EAGAIN, false},
                                         ReceiveFailure{"EINTR", EINTR, false},
                                         ReceiveFailure{"ECONNREFUSED", ECONNREFUSED, false},
                                         ReceiveFailure{"EHOSTUNREACH", EHOSTUNREACH, false},
                                         ReceiveFailure{"ENOMEM", ENOMEM, true},
                                         ReceiveFailure{"EBADF", EBADF, true}),
                       ::testing::Bool()),
    [](const auto& param) {
        // Each error runs with receive offload on and off; names gain Joined or OneByOne, such as
        // EAGAINJoined.
        return std::get<0>(param.param).name + (std::get<1>(param.param) ? "Joined" : "OneByOne");
    });

}  // namespace
}  // namespace mirel
