#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace mirel {

// The header the kernel puts in front of every packet of a tun opened with
// IFF_VNET_HDR (struct virtio_net_hdr, linux/virtio_net.h), fields in host
// order. It says whether the packet is a super-packet to be cut (GSO) and
// whether its transport checksum still has to be completed.
struct VnetHeader {
    static constexpr std::size_t kSize = 10;
    static constexpr std::uint8_t kNeedsChecksum = 1;  // VIRTIO_NET_HDR_F_NEEDS_CSUM
    static constexpr std::uint8_t kGsoNone = 0;        // VIRTIO_NET_HDR_GSO_NONE
    static constexpr std::uint8_t kGsoTcp4 = 1;        // VIRTIO_NET_HDR_GSO_TCPV4
    static constexpr std::uint8_t kGsoTcp6 = 4;        // VIRTIO_NET_HDR_GSO_TCPV6
    static constexpr std::uint8_t kGsoUdpL4 = 5;       // VIRTIO_NET_HDR_GSO_UDP_L4
    static constexpr std::uint8_t kGsoEcn = 0x80;      // VIRTIO_NET_HDR_GSO_ECN

    std::uint8_t flags = 0;
    std::uint8_t gsoType = kGsoNone;
    std::uint16_t headerLength = 0;  // IP and transport headers
    std::uint16_t segmentSize = 0;   // transport payload per packet
    std::uint16_t checksumStart = 0;
    std::uint16_t checksumOffset = 0;

    static VnetHeader parse(std::span<const std::uint8_t, kSize> bytes);
    void serialize(std::span<std::uint8_t, kSize> bytes) const;
};

// Offload flags of a tun opened with IFF_VNET_HDR (TUNSETOFFLOAD).
inline constexpr unsigned kTunOffloadChecksum = 0x01;  // TUN_F_CSUM
inline constexpr unsigned kTunOffloadTcp4 = 0x02;      // TUN_F_TSO4
inline constexpr unsigned kTunOffloadTcp6 = 0x04;      // TUN_F_TSO6
inline constexpr unsigned kTunOffloadUdp4 = 0x20;      // TUN_F_USO4
inline constexpr unsigned kTunOffloadUdp6 = 0x40;      // TUN_F_USO6

// The offloads to ask for, the most first: UDP segmentation is newer than
// TCP's, and the kernel wants both of its families or neither.
inline constexpr std::array<unsigned, 3> kTunOffloadSteps = {
    kTunOffloadChecksum | kTunOffloadTcp4 | kTunOffloadTcp6 | kTunOffloadUdp4 | kTunOffloadUdp6,
    kTunOffloadChecksum | kTunOffloadTcp4 | kTunOffloadTcp6,
    kTunOffloadChecksum,
};

// Offers each step of kTunOffloadSteps to `accept` (true: the tun took those
// flags) until one is taken; returns it, or 0 when none was.
template <typename Accept>
unsigned chooseTunOffloads(Accept&& accept) {
    for (const unsigned flags : kTunOffloadSteps)
        if (accept(flags))
            return flags;
    return 0;
}

// Ones'-complement sum of `bytes` as 16-bit big-endian words, added to `sum`
// (not folded). An odd last byte counts as its word's high half.
std::uint64_t onesSum(std::span<const std::uint8_t> bytes, std::uint64_t sum = 0);
// Folds a sum to 16 bits (not complemented).
std::uint16_t foldSum(std::uint64_t sum);
// The pseudo-header sum of an IPv4 or IPv6 packet's transport checksum for a
// transport length of `length` bytes.
std::uint64_t pseudoHeaderSum(std::span<const std::uint8_t> packet, std::uint8_t protocol,
                              std::size_t length);

// --- reading: from one super-packet to packets that fit the tunnel ---------

enum class SplitOutcome {
    Whole,          // one packet, as it came
    WholeChecksum,  // one packet whose transport checksum must be completed
    Segments,       // a super-packet: cut into `count` packets
    Malformed,      // the headers contradict the vnet header: drop it
};

// How to cut one packet read from an offloading tun. A pure function of the
// vnet header and the bytes.
struct SplitPlan {
    SplitOutcome outcome = SplitOutcome::Malformed;
    std::size_t count = 0;          // packets it gives
    std::size_t ipHeader = 0;       // bytes of the IP header
    std::size_t headers = 0;        // IP and transport header bytes
    std::size_t segmentSize = 0;    // payload of every packet but the last
    std::uint8_t protocol = 0;      // 6 TCP, 17 UDP
    std::size_t checksumStart = 0;  // WholeChecksum: where the summed bytes start
    std::size_t checksumAt = 0;     // WholeChecksum: where the checksum goes
    // Segments: the sums of the IP and transport headers without the fields
    // each packet sets (lengths, identification, sequence number, flags,
    // checksums), the pseudo-header's addresses and protocol in the latter.
    std::uint64_t ipSum = 0;
    std::uint64_t transportSum = 0;
};
SplitPlan planSplit(const VnetHeader& header, std::span<const std::uint8_t> packet);

// The size of packet `index` of the plan, whether or not it fits a buffer.
std::size_t segmentLength(const SplitPlan& plan, std::size_t packetSize, std::size_t index);

// Writes packet `index` (< plan.count) of `packet` into `out`, with the IP
// length, IPv4 identification and header checksum, TCP sequence number and
// flags, UDP length and transport checksum each packet would have had from a
// tun without offloads. Returns its size, or 0 when `out` is too small.
std::size_t writeSegment(const SplitPlan& plan, std::span<const std::uint8_t> packet,
                         std::size_t index, std::span<std::uint8_t> out);

// --- writing: TCP packets of one flow joined into one super-packet ---------

enum class CoalesceOutcome {
    Appended,      // the packet started or joined the super-packet
    NotTcp,        // not a TCP packet over IPv4 or IPv6 without extension headers
    Fragment,      // an IPv4 fragment: passed on untouched
    NoPayload,     // a bare acknowledgement
    ControlFlags,  // SYN, FIN, RST, URG or CWR/ECE: passed on by itself
    BadChecksum,   // the kernel must see and drop it
    OtherFlow,     // addresses, ports, IP fields or TCP options differ
    NotNext,       // not the next sequence number, or another ack or window
    SizeMismatch,  // longer than the first segment, or after a shorter one
    Full,          // the super-packet would pass 64 KiB
    Closed,        // the super-packet ended with PSH
};

// Joins consecutive TCP segments of one flow, as the receiving side's GRO
// would, into a buffer made once. Not thread-safe: one writer.
class TcpCoalescer {
  public:
    static constexpr std::size_t kMaxPacket = 65535;

    // Adds `packet` when it can start (empty buffer) or extend the
    // super-packet; otherwise leaves everything as it was and says why. After a
    // refusal with a non-empty buffer the caller writes the buffer (finish) and
    // may add the packet again.
    CoalesceOutcome add(std::span<const std::uint8_t> packet);
    bool empty() const { return segments_ == 0; }
    std::size_t segments() const { return segments_; }
    // The buffered packet(s) ready to write, and the vnet header to go with
    // them: a lone segment goes as it came; several go as one TCP super-packet
    // whose checksum field holds the pseudo-header sum for the kernel to
    // complete. The buffer is empty afterwards; the span stays valid until the
    // next add.
    std::span<const std::uint8_t> finish(VnetHeader& header);

  private:
    std::array<std::uint8_t, kMaxPacket> buffer_{};
    std::size_t length_ = 0;
    std::size_t segments_ = 0;
    std::size_t ipHeader_ = 0;
    std::size_t headers_ = 0;
    std::size_t segmentSize_ = 0;  // payload of the first segment
    std::size_t lastPayload_ = 0;
    bool closed_ = false;
};

}  // namespace mirel
