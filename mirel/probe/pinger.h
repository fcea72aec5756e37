#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/base/signal.h"

namespace mirel {

// ICMP echo over unprivileged ICMP datagram sockets ("ping sockets").
//
// On Linux the kernel hands out such a socket only when the caller's group lies
// inside net.ipv4.ping_group_range (a per-network-namespace sysctl); root is no
// exception. Raw ICMP sockets ("ip" network) need CAP_NET_RAW instead.

// Socket kinds by pinger network: "ip" -> raw ICMP, "udp" -> ICMP datagram socket.
const std::map<std::string, std::string>& icmpNetworksV4();  // "ip4:icmp", "udp4"
const std::map<std::string, std::string>& icmpNetworksV6();  // "ip6:ipv6-icmp", "udp6"

// Builds the two tables above. Part of the core's start-up (before the agent is
// created); idempotent and thread-safe, and the tables build themselves on first
// use anyway.
void initIcmpNetworks();

// A resolved target: address family, socket address (with the IPv6 zone as its
// scope id) and the numeric text.
struct IpAddr {
    sockaddr_storage storage{};
    socklen_t length = 0;

    int family() const { return storage.ss_family; }
    bool isV4() const { return family() == AF_INET; }
    std::string text() const;
    // A textual IPv4 or IPv6 address (IPv6 with an optional "%zone").
    static std::optional<IpAddr> parseNumeric(std::string_view text);
};

// One matching echo reply, as handed to Pinger::OnRecv.
struct PingerPacket {
    std::chrono::nanoseconds Rtt{0};
    std::string IPAddr;
    std::string Addr;
    int Nbytes = 0;
    int Seq = 0;
    int Ttl = 0;
};

// Figures of a run so far.
struct PingerStatistics {
    int PacketsRecv = 0;
    int PacketsSent = 0;
    double PacketLoss = 0;  // percent: (sent - received) / sent * 100; 0 when nothing sent
    std::string IPAddr;
    std::string Addr;
    std::vector<std::chrono::nanoseconds> Rtts;
    std::chrono::nanoseconds MinRtt{0};
    std::chrono::nanoseconds MaxRtt{0};
    std::chrono::nanoseconds AvgRtt{0};     // integer mean
    std::chrono::nanoseconds StdDevRtt{0};  // sqrt of the integer mean squared deviation, truncated
};

// Sends ICMP echo requests to one address and matches the replies.
//
// One Pinger serves one run(): set the public fields, call run() once; it
// returns when the run is over (Count matching replies, Timeout, or stop()).
// run() and processPacket() belong to one thread; statistics() and stop() may be
// called from any thread while the run goes on.
//
// Every request carries the send time and this pinger's Tracker in its data;
// replies carrying another tracker are ignored, and each sequence number is
// counted at most once, so duplicated replies never inflate the figures.
class Pinger {
  public:
    // Resolves `address` (a host name is looked up). nullptr and `error` on failure.
    static std::unique_ptr<Pinger> create(std::string_view address, std::string& error);

    std::chrono::nanoseconds Interval = std::chrono::seconds(1);      // between requests
    std::chrono::nanoseconds Timeout = std::chrono::seconds(100000);  // limit of a whole run
    int Count = -1;            // requests to send and replies to wait for; <= 0: no limit
    bool Debug = false;        // not used
    int Size = 8;              // echo data size; at least the 16 bytes of time and tracker are sent
    std::int64_t Tracker = 0;  // random per pinger, carried in every request
    std::string Source;        // local address to bind; empty binds all
    std::string network = "udp";                      // "udp" (datagram ICMP) or "ip" (raw ICMP)
    std::function<void(const PingerPacket&)> OnRecv;  // per matching reply
    std::function<void(const PingerStatistics&)> OnFinish;  // once, when a run ends

    // One run with the current settings. Returns when the run has ended.
    void run();
    // Ends a running run early (or the next run at once). Thread-safe.
    void stop() { done_.close(); }

    PingerStatistics statistics() const;

    // Re-target the pinger. SetAddr resolves the text and returns the error text
    // (empty on success).
    void SetIPAddr(const IpAddr& address);
    std::string SetAddr(std::string_view address);
    const std::string& addr() const { return addr_; }
    const IpAddr& ipAddr() const { return ipaddr_; }
    int id() const { return id_; }

    // Handles one received ICMP message (the ICMP header onwards, as datagram
    // sockets deliver it) received at `when`. Returns an error text for a
    // malformed echo reply, empty otherwise (also for ignored messages).
    // Exposed so tests can feed crafted replies.
    std::string processPacket(const std::uint8_t* data, std::size_t length, int ttl,
                              std::chrono::system_clock::time_point when);

    // The echo request with sequence `seq` sent at `when` (ICMP header and data).
    std::vector<std::uint8_t> buildRequest(int seq,
                                           std::chrono::system_clock::time_point when) const;
    // Counts request `seq` as sent and awaiting its reply. run() calls it for
    // every request; tests call it before feeding replies to processPacket().
    void markSent(int seq);

  private:
    Pinger() = default;

    bool sendRequest(int socket_fd, std::chrono::steady_clock::time_point deadline);

    IpAddr ipaddr_;
    std::string addr_;
    bool ipv4_ = true;
    int id_ = 0;
    int sequence_ = 0;
    Signal done_;

    mutable std::mutex mutex_;  // guards the counters below
    int packets_sent_ = 0;
    int packets_recv_ = 0;
    std::vector<std::chrono::nanoseconds> rtts_;
    // Sequence numbers (16 bits on the wire) sent and not yet answered.
    std::vector<bool> outstanding_ = std::vector<bool>(65536, false);
};

// A resolution error text, or the pinger with its defaults: random id in
// 0..32766 and Tracker in 0..2^63-2 from a generator seeded with the clock.
inline std::unique_ptr<Pinger> newPinger(std::string_view address, std::string& error) {
    return Pinger::create(address, error);
}

}  // namespace mirel
