/*
 * Opens the tunnel's UDP sockets and moves datagrams through them in batches. createBind calls
 * listenNet once per family, IPv4 first so IPv6 can reuse its port, and wraps both descriptors in
 * a nativeBind. Receive drains a family's socket with non-blocking recvmmsg. It reads either
 * straight into the caller's slots or, when UDP_GRO was accepted, into a per-family
 * JoinedDatagrams store that takeJoined cuts back into single datagrams. An empty socket leads to
 * awaitReadable, which spins or polls alongside the close signal. SendBatch groups datagrams into
 * GSO runs for sendmmsg and stops segmenting for good after EIO or EINVAL.
 */
#include "mirel/tunnel/udp_bind.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "mirel/base/cpu_pause.h"
#include "mirel/base/logger.h"
#include "mirel/base/tunnel_socket_mark.h"
#include "mirel/netio/datagram_messages.h"
#include "mirel/netio/prefetch.h"
#include "mirel/tunnel/gso_run.h"

namespace mirel {
namespace {

// Receive uses at most this many slots per call, and SendBatch gives sendmmsg at most this many
// datagrams a round, hence firstOf's one extra entry.
constexpr std::size_t kMaxBatch = 64;
// More than two full datagrams in one read: only a stream brings that.
constexpr std::size_t kBulkReceive = 4096;

// Reads errno, so it must run right after the failing call.
std::error_code lastError() {
    return {errno, std::system_category()};
}

std::error_code errorOf(const SysCallResult& result) {
    return {result.error, std::system_category()};
}

// ICMP errors for earlier sends surface at a receive; they are not fatal.
bool reportsEarlierSend(int error) {
    // Receive loops retry these at once, since datagrams may still wait behind the queued error.
    return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH;
}

// Anything but "nothing yet" or an interrupted call ends a receive.
bool receiveFailed(int error) {
    return error != EAGAIN && error != EWOULDBLOCK && error != EINTR;
}

}  // namespace

std::error_code listenNet(const std::string& network, std::uint16_t port, UniqueFd& socket_out,
                          std::uint16_t& actualPort) {
    // Only the exact string "udp6" selects IPv6; any other value opens an IPv4 socket.
    const bool v6 = network == "udp6";
    UniqueFd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd)
        return lastError();
    if (v6) {
        const int one = 1;
        // Without IPV6_V6ONLY the IPv6 wildcard socket would also claim the IPv4 port, and
        // createBind's second bind on a shared port would fail.
        if (::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0)
            return lastError();
    }
    // Bigger socket buffers absorb bursts between two batched reads; best effort.
    const int bytes = 4 << 20;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    // The helper's rule for this mark keeps the datagrams out of the tunnel. It
    // needs CAP_NET_ADMIN, which a process without it (a test) also lacks for
    // any route, so there is no tunnel route to keep out of either.
    const std::uint32_t mark = kTunnelSocketMark;
    // A missing mark is only logged at debug level and does not fail the socket.
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0)
        logMessagef(LogDebug, "Tunnel: the tunnel's socket carries no mark -- %s",
                    std::strerror(errno));
    sockaddr_storage address{};
    socklen_t length = 0;
    if (v6) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&address);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_addr = in6addr_any;
        sin6->sin6_port = htons(port);
        length = sizeof *sin6;
    } else {
        auto* sin = reinterpret_cast<sockaddr_in*>(&address);
        sin->sin_family = AF_INET;
        sin->sin_addr.s_addr = htonl(INADDR_ANY);
        sin->sin_port = htons(port);
        length = sizeof *sin;
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0)
        return lastError();
    length = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return lastError();
    // With port 0 the kernel chose the port, so the bound one is read back rather than echoing the
    // request.
    actualPort = nativeEndpoint::fromSockaddr(address).Port;
    socket_out = std::move(fd);
    return {};
}

createBindResult createBind(std::uint16_t port, bool receiveOffload) {
    createBindResult result;
    UniqueFd v4;
    UniqueFd v6;
    std::uint16_t port4 = 0;
    std::uint16_t port6 = 0;
    // An unsupported family leaves its UniqueFd empty and is skipped; any other error abandons the
    // whole bind and closes what was opened.
    if (auto error = listenNet("udp4", port, v4, port4); error && error.value() != EAFNOSUPPORT) {
        result.error = error;
        return result;
    }
    // With IPv4 open, IPv6 asks for the port IPv4 actually got: asking for 0, IPv4 may get 40000,
    // and IPv6 is then asked for 40000 too.
    if (auto error = listenNet("udp6", v4 ? port4 : port, v6, port6);
        error && error.value() != EAFNOSUPPORT) {
        result.error = error;
        return result;
    }
    // If neither family opened, port stays 0 and the bind holds two empty descriptors.
    result.port = v6 ? port6 : port4;
    result.bind = std::make_unique<nativeBind>(std::move(v4), std::move(v6), receiveOffload);
    return result;
}

// Messages of one joined receive, each up to the largest UDP payload.
constexpr std::size_t kJoinedMessages = 4;
// Each message gets its own fixed stretch, so one family's store is 4 × 65535 bytes, about 256
// KiB.
constexpr std::size_t kJoinedMessageBytes = 65535;

struct nativeBind::JoinedDatagrams {
    std::vector<std::uint8_t> storage =
        std::vector<std::uint8_t>(kJoinedMessages * kJoinedMessageBytes);
    std::size_t lengths[kJoinedMessages] = {};
    std::size_t segmentSizes[kJoinedMessages] = {};  // 0: one datagram
    nativeEndpoint sources[kJoinedMessages];
    std::size_t count = 0;    // messages received
    std::size_t message = 0;  // the next one to hand out
    std::size_t offset = 0;   // within it
};

nativeBind::nativeBind(UniqueFd ipv4, UniqueFd ipv6, bool receiveOffload, SystemCalls& calls)
    : calls_(calls), ipv4_(std::move(ipv4)), ipv6_(std::move(ipv6)) {
    if (!receiveOffload)
        return;
    const int on = 1;
    const int fds[2] = {ipv4_.get(), ipv6_.get()};
    for (int family = 0; family < 2; ++family) {
        // A family without a socket, or whose setsockopt is refused, gets no store; receiveOffload
        // then reports false and Receive takes the plain path.
        if (fds[family] >= 0 && ::setsockopt(fds[family], SOL_UDP, UDP_GRO, &on, sizeof on) == 0)
            joined_[family] = std::make_unique<JoinedDatagrams>();
    }
}

nativeBind::~nativeBind() = default;

std::size_t nativeBind::takeJoined(JoinedDatagrams& joined, std::span<ReceivedDatagram> batch) {
    std::size_t n = 0;
    while (n < batch.size() && joined.message < joined.count) {
        const std::size_t m = joined.message;
        const std::size_t length = joined.lengths[m];
        // Segment size 0 hands the message out whole; length 3000 with segment 1400 yields pieces
        // of 1400, 1400 and 200.
        const std::size_t segment = joined.segmentSizes[m] ? joined.segmentSizes[m] : length;
        const std::size_t piece = std::min(segment, length - joined.offset);
        ReceivedDatagram& slot = batch[n++];
        if (n < batch.size())  // the next buffer, owned by the time it is written
            prefetchLines<true>(batch[n].buffer, std::min(segment, batch[n].capacity));
        // A slot smaller than its piece keeps only the first capacity bytes; the offset still
        // advances by the whole piece, so the rest is dropped rather than spilling into the next
        // slot.
        slot.length = std::min(piece, slot.capacity);
        std::memcpy(slot.buffer, joined.storage.data() + m * kJoinedMessageBytes + joined.offset,
                    slot.length);
        slot.source = joined.sources[m];
        joined.offset += piece;
        if (joined.offset >= length) {  // an empty datagram ends its message too
            ++joined.message;
            joined.offset = 0;
        }
    }
    return n;
}

std::error_code nativeBind::Close() {
    // Only sets the signal, which wakes awaitReadable's poll and makes each receive loop return
    // ECANCELED at its next check.
    closed_.close();
    return {};
}

std::size_t nativeBind::Receive(int version, std::span<ReceivedDatagram> batch,
                                std::error_code& error) {
    const int fd = version == 6 ? ipv6_.get() : ipv4_.get();
    if (fd < 0) {
        error = std::make_error_code(std::errc::address_family_not_supported);
        return 0;
    }
    const int family = version == 6 ? 1 : 0;
    BulkSpin& spin = spin_[family];
    if (JoinedDatagrams* joined = joined_[family].get())
        return receiveJoined(fd, *joined, spin, batch, error);
    const std::size_t count = batch.size() < kMaxBatch ? batch.size() : kMaxBatch;
    ReceiveMessages<kMaxBatch> received_messages;
    mmsghdr* messages = received_messages.messages;
    for (;;) {
        // Checked every round, so a Close during a spin or a poll ends the receive.
        if (closed_.closed()) {
            error = std::make_error_code(std::errc::operation_canceled);
            return 0;
        }
        for (std::size_t i = 0; i < count; ++i)
            received_messages.prepare(i, batch[i].buffer, batch[i].capacity, false);
        const SysCallResult received =
            calls_.recvmmsg(fd, messages, static_cast<unsigned>(count), MSG_DONTWAIT);
        const int got = received.rc;
        if (got > 0) {
            std::size_t bytes = 0;
            for (int i = 0; i < got; ++i) {
                batch[i].length = messages[i].msg_len;
                batch[i].source = nativeEndpoint::fromSockaddr(received_messages.sources[i]);
                bytes += messages[i].msg_len;
            }
            // A round of more than 4096 bytes in total counts as a stream's read; the read time
            // goes to spin too, so reads close together also count.
            spin.read(bytes > kBulkReceive, BulkSpin::Clock::now());
            error.clear();
            return static_cast<std::size_t>(got);
        }
        if (got < 0 && reportsEarlierSend(received.error))
            continue;
        if (got < 0 && receiveFailed(received.error)) {
            error = errorOf(received);
            return 0;
        }
        // Reached on EAGAIN, EWOULDBLOCK, EINTR, or a return of 0.
        awaitReadable(fd, spin);
    }
}

std::size_t nativeBind::receiveJoined(int fd, JoinedDatagrams& joined, BulkSpin& spin,
                                      std::span<ReceivedDatagram> batch, std::error_code& error) {
    ReceiveMessages<kJoinedMessages> received_messages;
    mmsghdr* messages = received_messages.messages;
    for (;;) {
        if (closed_.closed()) {
            error = std::make_error_code(std::errc::operation_canceled);
            return 0;
        }
        // Leftovers from the previous recvmmsg go out first; the socket is read again only when
        // none remain.
        if (const std::size_t n = takeJoined(joined, batch)) {
            error.clear();
            return n;
        }
        for (std::size_t i = 0; i < kJoinedMessages; ++i)
            received_messages.prepare(i, joined.storage.data() + i * kJoinedMessageBytes,
                                      kJoinedMessageBytes, true);
        const SysCallResult received = calls_.recvmmsg(fd, messages, kJoinedMessages, MSG_DONTWAIT);
        const int got = received.rc;
        if (got > 0) {
            std::size_t bytes = 0;
            for (int i = 0; i < got; ++i) {
                bytes += messages[i].msg_len;
                joined.lengths[i] = messages[i].msg_len;
                joined.segmentSizes[i] = joinedSegmentSize(messages[i].msg_hdr);
                joined.sources[i] = nativeEndpoint::fromSockaddr(received_messages.sources[i]);
            }
            spin.read(bytes > kBulkReceive, BulkSpin::Clock::now());
            // The cursor restarts at the first new message; continue then checks Close before
            // takeJoined hands anything out.
            joined.count = static_cast<std::size_t>(got);
            joined.message = 0;
            joined.offset = 0;
            continue;
        }
        if (got < 0 && reportsEarlierSend(received.error))
            continue;
        if (got < 0 && receiveFailed(received.error)) {
            error = errorOf(received);
            return 0;
        }
        awaitReadable(fd, spin);
    }
}

void nativeBind::awaitReadable(int fd, BulkSpin& spin) {
    if (spin.retry(BulkSpin::Clock::now())) {
        cpuPause();
        return;  // the caller's loop checks for Close before it looks again
    }
    spin.sleeping();
    // Waits on the socket and the close signal together with no timeout; without a signal
    // descriptor it polls the socket alone, waking every 200 ms so the caller's closed() check
    // still runs. The result is ignored because the caller reads again either way.
    pollfd fds[2] = {{fd, POLLIN, 0}, {closed_.fd(), POLLIN, 0}};
    ::poll(fds, closed_.fd() >= 0 ? 2 : 1, closed_.fd() >= 0 ? -1 : 200);
}

int nativeBind::socketFor(const nativeEndpoint& to) const {
    // IPv4 endpoints use the IPv4 socket and all others the IPv6 one; a missing socket shows as a
    // negative descriptor.
    return to.isIPv4() ? ipv4_.get() : ipv6_.get();
}

std::error_code nativeBind::Send(std::span<const std::uint8_t> data, const nativeEndpoint& to) {
    OutgoingDatagram one{data.data(), data.size(), {}};
    SendBatch(std::span<OutgoingDatagram>(&one, 1), to);
    return one.error;
}

void nativeBind::SendBatch(std::span<OutgoingDatagram> batch, const nativeEndpoint& to) {
    const int fd = socketFor(to);
    std::error_code failure;
    // Close takes precedence over a missing socket; either way every datagram gets the same error
    // and nothing is sent.
    if (closed_.closed())
        failure = std::make_error_code(std::errc::operation_canceled);
    else if (fd < 0)
        failure = std::make_error_code(std::errc::address_family_not_supported);
    if (failure) {
        for (auto& datagram : batch) datagram.error = failure;
        logMessage(LogDebug, "error when send udp");
        return;
    }
    sockaddr_storage address;
    const socklen_t address_length = to.toSockaddr(address);
    std::size_t next = 0;
    SendMessages<kMaxBatch> send_messages;
    mmsghdr* messages = send_messages.messages;
    std::size_t firstOf[kMaxBatch + 1];  // datagram index where each message starts
    while (next < batch.size()) {
        const bool segment = segmentation_.load(std::memory_order_relaxed);
        std::size_t count = 0;
        std::size_t cursor = next;
        const std::size_t end =
            std::min(batch.size(), next + kMaxBatch);  // one vector per datagram
        while (cursor < end) {
            // nextGsoRun decides how many leading datagrams travel as one message and with which
            // segment size; each datagram still gets its own vector.
            const GsoRun gso = nextGsoRun(batch.subspan(cursor, end - cursor), segment);
            const std::size_t run = gso.count;
            for (std::size_t i = 0; i < run; ++i)
                send_messages.vectors[cursor - next + i] = {
                    const_cast<std::uint8_t*>(batch[cursor + i].data), batch[cursor + i].length};
            send_messages.prepare(count, cursor - next, run, address, address_length,
                                  static_cast<std::uint16_t>(gso.segmentSize));
            // Each message's first datagram is recorded, plus the round's end, so a partial send
            // maps back to datagrams: runs of 3 and 2 from next 0 give 0, 3, 5.
            firstOf[count++] = cursor;
            cursor += run;
        }
        firstOf[count] = cursor;
        const SysCallResult sent = calls_.sendmmsg(fd, messages, static_cast<unsigned>(count), 0);
        if (sent.rc > 0) {
            // sendmmsg counts messages, so with runs of 3 and 2 and a result of 1, datagrams 0 to
            // 2 are cleared and the loop resends from 3.
            const std::size_t done = firstOf[sent.rc];
            for (std::size_t i = next; i < done; ++i) batch[i].error.clear();
            next = done;
            continue;
        }
        if (sent.error == EINTR)
            continue;
        if (sent.error == EAGAIN || sent.error == EWOULDBLOCK) {
            // Socket buffer full: wait briefly for room rather than dropping.
            pollfd out{fd, POLLOUT, 0};
            // If no room appears within 100 ms, or poll fails, the EAGAIN falls through and costs
            // only the datagram at next.
            if (::poll(&out, 1, 100) > 0)
                continue;
        }
        // Only a first message that really carried a run counts as proof that segmentation is
        // refused; the flag is shared and never set back, so later batches go unsegmented too.
        if (segment && messages[0].msg_hdr.msg_iovlen > 1 &&
            (sent.error == EIO || sent.error == EINVAL)) {
            // No segmentation here (no checksum offload, or an old system): one by one from now on.
            segmentation_.store(false, std::memory_order_relaxed);
            continue;
        }
        // The datagram at `next` failed; report it and go on with the rest.
        batch[next].error = errorOf(sent);
        logMessage(LogDebug, "error when send udp");
        ++next;
    }
}

}  // namespace mirel
