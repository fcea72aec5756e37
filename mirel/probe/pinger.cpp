/*
 * Sends ICMP echo requests to one resolved address and matches the replies, for IPv4 or IPv6 over
 * raw or datagram (ping) sockets. create or SetAddr resolve the target; run opens the socket,
 * sends one request per interval until Timeout or Count, and drains replies between sends through
 * processPacket. Each request body carries its send time and the random Tracker; replies lacking
 * that Tracker, or whose sequence is not outstanding, are ignored. mutex_ guards the counters, the
 * outstanding-sequence flags and the round-trip list, which statistics reads from other threads;
 * OnRecv runs per reply and OnFinish once when a run with an open socket ends.
 */
#include "mirel/probe/pinger.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include "mirel/base/bytes.h"
#include "mirel/base/logger.h"
#include "mirel/base/unique_fd.h"

namespace mirel {

namespace {

// Longer datagrams are cut to this size by recvmsg; the parser reads only the first 8 + 16 ICMP
// bytes, so nothing it uses is lost, though Nbytes then reports the cut length.
constexpr std::size_t kReceiveBufferSize = 512;
// The echo body starts with the send time in nanoseconds and then Tracker, 8 big-endian bytes
// each; buildRequest raises any smaller Size to this.
constexpr std::size_t kTimeAndTrackerSize = 16;
constexpr std::uint8_t kEchoRequestV4 = 8, kEchoReplyV4 = 0;
constexpr std::uint8_t kEchoRequestV6 = 128, kEchoReplyV6 = 129;
// Largest echo payload an IPv4 datagram can carry.
constexpr int kMaxSize = 65507 - 8;
// Never send faster than this, whatever the interval says.
constexpr std::chrono::nanoseconds kMinInterval = std::chrono::milliseconds(1);

// Adds big-endian 16-bit words into 32 bits, folds the carries back and complements. Example:
// {0x00, 0x01, 0xf2} sums 0x0001 + 0xf200 = 0xf201, giving 0x0dfe. The largest request (65507
// bytes) sums to about 2.1e9, so the 32-bit sum cannot overflow before folding.
std::uint16_t internetChecksum(const std::uint8_t* data, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) sum += (data[i] << 8) | data[i + 1];
    if (length % 2)
        sum += data[length - 1] << 8;
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::string errnoText(int error) {
    return std::strerror(error);
}

// Lowercase hex bytes in brackets, space-separated: {0x0a, 0xff} gives "[0a ff]".
std::string hexBytes(const std::uint8_t* data, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "[";
    for (std::size_t i = 0; i < length; ++i) {
        if (i)
            text += ' ';
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text + "]";
}

// Clamps at time_point::max() instead of overflowing, so a huge Timeout or interval means never.
// Callers pass only non-negative spans.
std::chrono::steady_clock::time_point saturatingAdd(std::chrono::steady_clock::time_point base,
                                                    std::chrono::nanoseconds span) {
    const auto headroom = std::chrono::steady_clock::time_point::max() - base;
    return span >= headroom ? std::chrono::steady_clock::time_point::max() : base + span;
}

}  // namespace

// run only checks that the network option is a key here; the mapped names are not read in this
// file.
const std::map<std::string, std::string>& icmpNetworksV4() {
    // Never destroyed: probe series on detached tasks may still run at exit.
    static const auto* const table =
        new std::map<std::string, std::string>{{"ip", "ip4:icmp"}, {"udp", "udp4"}};
    return *table;
}

const std::map<std::string, std::string>& icmpNetworksV6() {
    static const auto* const table =
        new std::map<std::string, std::string>{{"ip", "ip6:ipv6-icmp"}, {"udp", "udp6"}};
    return *table;
}

// Builds both tables up front so later callers only read them.
void initIcmpNetworks() {
    icmpNetworksV4();
    icmpNetworksV6();
}

// IPv6 addresses get a %zone suffix when the scope id is nonzero: the interface name when one
// exists, else the number, e.g. "fe80::1%eth0" or "fe80::1%7". Other families give an empty
// string.
std::string IpAddr::text() const {
    char buffer[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
    if (isV4()) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
        ::inet_ntop(AF_INET, &v4->sin_addr, buffer, sizeof buffer);
        return buffer;
    }
    if (family() == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, buffer, sizeof buffer);
        std::string out = buffer;
        if (v6->sin6_scope_id != 0) {
            char name[IF_NAMESIZE] = {};
            out += '%';
            out += ::if_indextoname(v6->sin6_scope_id, name) ? name
                                                             : std::to_string(v6->sin6_scope_id);
        }
        return out;
    }
    return {};
}

// IPv4 is tried first, then IPv6 with an optional %zone. The copy gives inet_pton a NUL-terminated
// string.
std::optional<IpAddr> IpAddr::parseNumeric(std::string_view text) {
    IpAddr out;
    const std::string copy(text);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
    if (::inet_pton(AF_INET, copy.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        out.length = sizeof(sockaddr_in);
        return out;
    }
    // Without '%', substr(0, npos) keeps the whole text as the host.
    const auto percent = copy.find('%');
    const std::string host = copy.substr(0, percent);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1)
        return std::nullopt;
    v6->sin6_family = AF_INET6;
    if (percent != std::string::npos) {
        const std::string zone = copy.substr(percent + 1);
        unsigned index = ::if_nametoindex(zone.c_str());
        // Zero means no interface has that name, so the zone must be a decimal index: "fe80::1%7"
        // gives scope 7, while "fe80::1%" or "%7x" is rejected.
        if (index == 0) {
            char* end = nullptr;
            const unsigned long number = std::strtoul(zone.c_str(), &end, 10);
            if (zone.empty() || *end != '\0' || number > std::numeric_limits<std::uint32_t>::max())
                return std::nullopt;
            index = static_cast<unsigned>(number);
        }
        v6->sin6_scope_id = index;
    }
    out.length = sizeof(sockaddr_in6);
    return out;
}

namespace {

// A numeric address as it is, otherwise a name lookup (IPv4 answers first).
std::optional<IpAddr> resolve(std::string_view address, std::string& error) {
    if (address.empty()) {
        error = "missing address";
        return std::nullopt;
    }
    // A numeric address never goes to the resolver, so a zone suffix is honoured only here.
    if (auto numeric = IpAddr::parseNumeric(address))
        return numeric;
    // AF_UNSPEC asks for both families; SOCK_DGRAM keeps one entry per address instead of one per
    // socket type.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string host(address);
    // The resolver reads a C string: a NUL would have it look up another name.
    if (host.find('\0') != std::string::npos) {
        error = "lookup " + host + ": the name holds a NUL";
        return std::nullopt;
    }
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        error = "lookup " + host + ": " + ::gai_strerror(rc);
        return std::nullopt;
    }
    // Falls back to the first answer when none is IPv4.
    const addrinfo* chosen = found;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next)
        if (entry->ai_family == AF_INET) {
            chosen = entry;
            break;
        }
    IpAddr out;
    std::memcpy(&out.storage, chosen->ai_addr,
                std::min<std::size_t>(chosen->ai_addrlen, sizeof out.storage));
    out.length = chosen->ai_addrlen;
    ::freeaddrinfo(found);
    // Checked after the copy, so an answer of another family is refused rather than used.
    if (out.family() != AF_INET && out.family() != AF_INET6) {
        error = "lookup " + host + ": no IP address";
        return std::nullopt;
    }
    return out;
}

}  // namespace

// id lies in 0..32766 and fits the 16-bit identifier field; Tracker fills the body so replies to
// other pingers with the same id are dropped. Both come from a generator seeded by the wall clock.
std::unique_ptr<Pinger> Pinger::create(std::string_view address, std::string& error) {
    auto target = resolve(address, error);
    if (!target)
        return nullptr;
    std::unique_ptr<Pinger> pinger(new Pinger());
    pinger->ipaddr_ = *target;
    pinger->addr_ = std::string(address);
    pinger->ipv4_ = target->isV4();
    std::mt19937_64 random(
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    pinger->id_ = std::uniform_int_distribution<int>(0, 32766)(random);
    pinger->Tracker = std::uniform_int_distribution<std::int64_t>(
        0, std::numeric_limits<std::int64_t>::max() - 1)(random);
    return pinger;
}

// Takes the address as given without a lookup; addr_ becomes its text form.
void Pinger::SetIPAddr(const IpAddr& address) {
    ipaddr_ = address;
    addr_ = address.text();
    ipv4_ = address.isV4();
}

// Returns the lookup error, or an empty string on success; on failure the pinger's state is left
// unchanged.
std::string Pinger::SetAddr(std::string_view address) {
    std::string error;
    auto target = resolve(address, error);
    if (!target)
        return error;
    ipaddr_ = *target;
    addr_ = std::string(address);
    ipv4_ = target->isV4();
    return {};
}

// Layout: type, code 0, checksum, id and seq big-endian, then the body of send time, Tracker and
// 0x01 filler. Size 0 gives 8 + 16 = 24 bytes; Size 56 gives 64.
std::vector<std::uint8_t> Pinger::buildRequest(int seq,
                                               std::chrono::system_clock::time_point when) const {
    const int size = std::clamp(Size, 0, kMaxSize);
    const std::size_t data_size =
        std::max<std::size_t>(kTimeAndTrackerSize, static_cast<std::size_t>(size));
    std::vector<std::uint8_t> message(8 + data_size, 0x01);
    message[0] = ipv4_ ? kEchoRequestV4 : kEchoRequestV6;
    message[1] = 0;
    message[2] = message[3] = 0;
    message[4] = static_cast<std::uint8_t>(id_ >> 8);
    message[5] = static_cast<std::uint8_t>(id_);
    message[6] = static_cast<std::uint8_t>(seq >> 8);
    message[7] = static_cast<std::uint8_t>(seq);
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    storeBe64(&message[8], static_cast<std::uint64_t>(nanos));
    storeBe64(&message[16], static_cast<std::uint64_t>(Tracker));
    if (ipv4_) {  // ICMPv6 checksums cover a pseudo-header: the kernel fills them in
        // Summed while bytes 2 and 3 are still zero, as the checksum requires.
        const std::uint16_t sum = internetChecksum(message.data(), message.size());
        message[2] = static_cast<std::uint8_t>(sum >> 8);
        message[3] = static_cast<std::uint8_t>(sum);
    }
    return message;
}

// The slot flag lets processPacket accept exactly one reply per sent sequence.
void Pinger::markSent(int seq) {
    std::lock_guard lock(mutex_);
    ++packets_sent_;
    outstanding_[static_cast<std::size_t>(seq & 0xffff)] = true;
}

bool Pinger::sendRequest(int socket_fd, std::chrono::steady_clock::time_point deadline) {
    // Only the low 16 bits go on the wire, so sequences wrap at 65536.
    const int seq = sequence_ & 0xffff;
    const auto message = buildRequest(seq, std::chrono::system_clock::now());
    // Marked before the write: a reply on loopback can be faster than our bookkeeping.
    markSent(seq);
    // The sequence advances and the request counts as sent even when sendto fails, so a failed
    // send shows up as loss.
    ++sequence_;
    for (;;) {
        const ssize_t sent =
            ::sendto(socket_fd, message.data(), message.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&ipaddr_.storage), ipaddr_.length);
        if (sent >= 0)
            return true;
        const int error = errno;
        if (error == EINTR)
            continue;
        // A full device queue clears quickly; retry, but never past the run's end.
        if (error == ENOBUFS && !done_.closed() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        logMessage(LogDebug,
                   "Probe: cannot send echo request to " + addr_ + " -- " + errnoText(error));
        return false;
    }
}

// Returns text to log, or empty both for accepted replies and for packets that are not ours.
// Checks run in order: length, reply type, identifier (raw sockets), body length, Tracker, then
// the outstanding flag.
std::string Pinger::processPacket(const std::uint8_t* data, std::size_t length, int ttl,
                                  std::chrono::system_clock::time_point when) {
    if (length < 4)
        return "error parsing icmp message: message too short";
    const std::uint8_t reply_type = ipv4_ ? kEchoReplyV4 : kEchoReplyV6;
    if (data[0] != reply_type)
        return {};
    if (length < 8)
        return "invalid ICMP echo reply; type: 'echo', 'truncated body'";
    const int reply_id = (data[4] << 8) | data[5];
    const int seq = (data[6] << 8) | data[7];
    // Datagram sockets rewrite the identifier to the socket's own; only raw ones compare it.
    if (network == "ip" && reply_id != id_)
        return {};
    const std::uint8_t* payload = data + 8;
    const std::size_t payload_length = length - 8;
    if (payload_length < kTimeAndTrackerSize)
        return "insufficient data received; got: " + std::to_string(payload_length) + " " +
               hexBytes(payload, payload_length);
    // Another process's echo reply with a matching identifier still lacks this Tracker.
    if (static_cast<std::int64_t>(loadBe64(payload + 8)) != Tracker)
        return {};

    // Both times come from system_clock, so the round trip includes any wall-clock adjustment
    // during the flight.
    const auto sent_ns = static_cast<std::int64_t>(loadBe64(payload));
    const auto received_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // A clock step backwards must not produce a negative round trip.
    const std::chrono::nanoseconds rtt(std::max<std::int64_t>(0, received_ns - sent_ns));

    // Filled outside the lock, so OnRecv runs without holding mutex_.
    PingerPacket packet;
    {
        std::lock_guard lock(mutex_);
        const auto slot = static_cast<std::size_t>(seq);
        if (!outstanding_[slot])
            return {};  // a duplicate, or a sequence this run never sent
        // Clearing the flag ignores a second reply for the same sequence until that sequence is
        // sent again after wrapping.
        outstanding_[slot] = false;
        ++packets_recv_;
        rtts_.push_back(rtt);
    }
    if (OnRecv) {
        packet.Rtt = rtt;
        packet.IPAddr = ipaddr_.text();
        packet.Addr = addr_;
        packet.Nbytes = static_cast<int>(length);
        packet.Seq = seq;
        packet.Ttl = ttl;
        OnRecv(packet);
    }
    return {};
}

// Copies under the lock, then computes outside it. Loss is a percentage: 4 sent and 3 received
// gives 25.0.
PingerStatistics Pinger::statistics() const {
    PingerStatistics stats;
    {
        std::lock_guard lock(mutex_);
        stats.PacketsRecv = packets_recv_;
        stats.PacketsSent = packets_sent_;
        stats.Rtts = rtts_;
    }
    stats.IPAddr = ipaddr_.text();
    stats.Addr = addr_;
    if (stats.PacketsSent > 0)
        stats.PacketLoss =
            static_cast<double>(stats.PacketsSent - stats.PacketsRecv) / stats.PacketsSent * 100.0;
    // With no replies the round-trip fields keep their defaults.
    if (stats.Rtts.empty())
        return stats;
    std::int64_t sum = 0;
    stats.MinRtt = stats.MaxRtt = stats.Rtts.front();
    for (auto rtt : stats.Rtts) {
        stats.MinRtt = std::min(stats.MinRtt, rtt);
        stats.MaxRtt = std::max(stats.MaxRtt, rtt);
        sum += rtt.count();
    }
    const auto count = static_cast<std::int64_t>(stats.Rtts.size());
    // Integer division truncates the mean to whole nanoseconds.
    const std::int64_t mean = sum / count;
    stats.AvgRtt = std::chrono::nanoseconds(mean);
    // Squared deviations of long round trips overflow 64 bits: accumulate in long double.
    long double squares = 0;
    for (auto rtt : stats.Rtts) {
        const long double deviation = static_cast<long double>(rtt.count() - mean);
        squares += deviation * deviation;
    }
    // Population deviation, floored before the square root. Round trips of 1 ms and 3 ms: mean 2
    // ms, squares 2e12, divided by 2 is 1e12, root 1e6 ns = 1 ms.
    stats.StdDevRtt =
        std::chrono::nanoseconds(static_cast<std::int64_t>(std::sqrt(std::floor(squares / count))));
    return stats;
}

void Pinger::run() {
    const auto& table = ipv4_ ? icmpNetworksV4() : icmpNetworksV6();
    const bool datagram = network == "udp";
    const int family = ipv4_ ? AF_INET : AF_INET6;
    UniqueFd socket_fd;
    std::string open_error;
    if (table.find(network) == table.end()) {
        open_error = "unknown network " + network;
    } else {
        // Non-blocking, since replies are drained until EAGAIN. Datagram sockets need the group
        // permission named below; raw sockets need privilege.
        const int kind =
            (datagram ? int{SOCK_DGRAM} : int{SOCK_RAW}) | SOCK_CLOEXEC | SOCK_NONBLOCK;
        const int protocol = ipv4_ ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6};
        socket_fd.reset(::socket(family, kind, protocol));
        if (!socket_fd) {
            const int error = errno;
            open_error = "socket: " + errnoText(error);
            if (datagram && (error == EACCES || error == EPERM))
                open_error += " (the process's group must lie inside net.ipv4.ping_group_range)";
        } else if (!Source.empty()) {
            auto source = IpAddr::parseNumeric(Source);
            // The source must be numeric and of the target's family.
            if (!source || source->family() != family)
                open_error = "bind: invalid source address " + Source;
            else if (::bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&source->storage),
                            source->length) != 0)
                open_error = "bind: " + errnoText(errno);
        }
    }
    // OnFinish is not called on this path: the guard is declared later. Closing done_ still
    // signals that the run ended.
    if (!open_error.empty()) {
        logMessage(LogError, "Probe: Error listening for ICMP packets: " + open_error);
        done_.close();
        return;
    }
    // Failures are ignored; ttl then stays 0 in each reply.
    const int on = 1;
    if (ipv4_)
        ::setsockopt(socket_fd.get(), IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    else
        ::setsockopt(socket_fd.get(), IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);

    // Reports the final statistics on every exit below, after done_ has been closed on both the
    // error return and the normal end.
    struct FinishGuard {
        Pinger& pinger;
        ~FinishGuard() {
            if (pinger.OnFinish)
                pinger.OnFinish(pinger.statistics());
        }
    } finish{*this};

    const auto start = std::chrono::steady_clock::now();
    // A negative Timeout becomes 0, so the deadline is the start and only the first request goes
    // out.
    const auto deadline = saturatingAdd(start, std::max(Timeout, std::chrono::nanoseconds(0)));
    const auto interval = std::max(Interval, kMinInterval);
    // Count of 0 or less means no limit.
    auto countReached = [&] {
        std::lock_guard lock(mutex_);
        return Count > 0 && packets_recv_ >= Count;
    };
    auto allSent = [&] {
        std::lock_guard lock(mutex_);
        return Count > 0 && packets_sent_ >= Count;
    };

    sendRequest(socket_fd.get(), deadline);
    auto next_send = saturatingAdd(start, interval);
    std::uint8_t buffer[kReceiveBufferSize];
    alignas(cmsghdr) std::uint8_t control[128];

    for (;;) {
        if (done_.closed() || countReached())
            break;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        if (now >= next_send) {
            if (!allSent())
                sendRequest(socket_fd.get(), deadline);
            // Keeps a fixed cadence, but after falling behind it restarts from now instead of
            // sending a burst: interval 1 s, next_send 10.0 s, now 12.5 s gives 11.0, then 13.5.
            next_send = saturatingAdd(next_send, interval);
            if (next_send <= now)
                next_send = saturatingAdd(now, interval);
            continue;
        }
        // Once all Count requests are sent, the loop keeps waiting for replies until the deadline
        // or the count is met.
        const auto wake = std::min(deadline, next_send);
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now);
        timespec span{static_cast<time_t>(wait.count() / 1000000000),
                      static_cast<long>(wait.count() % 1000000000)};
        // ppoll skips a negative fd, so without an eventfd waits of a second or more are cut to 50
        // ms to notice done_ closing.
        if (done_.fd() < 0 && span.tv_sec > 0)
            span = {0, 50000000};  // no eventfd: look at done often
        pollfd fds[2] = {{socket_fd.get(), POLLIN, 0}, {done_.fd(), POLLIN, 0}};
        const int ready = ::ppoll(fds, 2, &span, nullptr);
        if (ready < 0 && errno != EINTR) {
            logMessagef(LogError, "Probe: poll failed -- %s", errnoText(errno).c_str());
            break;
        }
        // Timeouts, EINTR and a wakeup only on done_ go back to the top, where done_ is checked.
        if (ready <= 0 || !(fds[0].revents & (POLLIN | POLLERR)))
            continue;

        // Drain what has arrived.
        for (;;) {
            // MSG_DONTWAIT and the EAGAIN break below empty the queue before polling again.
            iovec io{buffer, sizeof buffer};
            msghdr message{};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t received = ::recvmsg(socket_fd.get(), &message, MSG_DONTWAIT);
            if (received < 0) {
                const int error = errno;
                if (error == EINTR)
                    continue;
                if (error == EAGAIN || error == EWOULDBLOCK)
                    break;
                // An ICMP error queued for the socket (e.g. host unreachable) is not fatal.
                if (error == EHOSTUNREACH || error == ENETUNREACH || error == ECONNREFUSED)
                    break;
                logMessage(LogDebug,
                           "Probe: receive from " + addr_ + " failed -- " + errnoText(error));
                done_.close();
                return;
            }
            const auto when = std::chrono::system_clock::now();
            int ttl = 0;
            // The TTL or hop limit comes from the ancillary data enabled after the socket opened.
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) ||
                    (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT))
                    std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
            }
            const std::uint8_t* icmp = buffer;
            std::size_t length = static_cast<std::size_t>(received);
            // The header length is the low nibble times 4: a first byte of 0x45 gives 20. A header
            // under 20 bytes or longer than the datagram is skipped.
            if (!datagram && ipv4_) {  // raw IPv4 sockets deliver the IP header too
                const std::size_t header =
                    length ? static_cast<std::size_t>(buffer[0] & 0x0f) * 4 : 0;
                if (header < 20 || header > length)
                    continue;
                icmp += header;
                length -= header;
            }
            const std::string error = processPacket(icmp, length, ttl, when);
            if (!error.empty())
                logMessage(LogDebug, "Probe: " + error);
            // Stops draining; the outer loop then sees the count and ends the run.
            if (countReached())
                break;
        }
    }
    done_.close();
}

}  // namespace mirel
