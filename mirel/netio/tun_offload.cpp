#include "mirel/netio/tun_offload.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace mirel {
namespace {

constexpr std::uint8_t kTcp = 6;
constexpr std::uint8_t kUdp = 17;
constexpr std::size_t kMaxHeaders = 60 + 60;  // IPv4 and TCP headers at their longest
constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10, kUrg = 0x20,
                       kEce = 0x40, kCwr = 0x80;

std::uint16_t load16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
void store16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
std::uint32_t load32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}
void store32(std::uint8_t* p, std::uint32_t v) {
    store16(p, static_cast<std::uint16_t>(v >> 16));
    store16(p + 2, static_cast<std::uint16_t>(v));
}

}  // namespace

std::uint16_t foldSum(std::uint64_t sum) {
    // 2^32 and 2^16 are 1 in ones'-complement arithmetic; four steps bring any
    // 64-bit sum to 16 bits (below 2^33, 2^18, 2^16 + 3, then 2^16).
    sum = (sum & 0xffffffff) + (sum >> 32);
    sum = (sum & 0xffff) + (sum >> 16);
    sum = (sum & 0xffff) + (sum >> 16);
    sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

// 32-bit words summed 64 bytes a round in eight 64-bit lanes. A lane's two
// words are summed without splitting them: `whole` adds the lane as it is
// (wrapping), `high` its upper word, and the lower words come out as
// whole - high * 2^32, exact while a lane adds fewer than 2^32 words. The lanes
// never depend on each other: shifts and adds in vector registers, no
// shuffles. GCC and clang split the vectors to what the target has.
namespace {

using Lanes = std::uint64_t __attribute__((vector_size(16)));

struct LaneSums {
    Lanes whole = {};
    Lanes high = {};

    void add(const std::uint8_t* p) {
        Lanes lanes;
        std::memcpy(&lanes, p, sizeof lanes);
        whole += lanes;
        high += lanes >> 32;
    }
    std::uint64_t total() const {
        const Lanes sum = (whole - (high << 32)) + high;
        return sum[0] + sum[1];
    }
};

constexpr std::size_t kRound = 4 * sizeof(Lanes);
// Rounds summed before the lanes are folded: 1 GiB keeps every lane far below
// 2^32 words and the block's total below 2^60.
constexpr std::size_t kRoundsPerBlock = std::size_t{1} << 24;

// The sum of the 32-bit words (machine order) of the first n - n % 4 bytes at
// `p`. Advances `p` and `n` past them.
std::uint64_t wordSum(const std::uint8_t*& p, std::size_t& n) {
    std::uint64_t words = 0;
    while (n >= kRound) {
        const std::size_t rounds = std::min(n / kRound, kRoundsPerBlock);
        LaneSums a, b, c, d;
        for (std::size_t r = 0; r < rounds; ++r) {
            a.add(p);
            b.add(p + 16);
            c.add(p + 32);
            d.add(p + 48);
            p += kRound;
        }
        n -= rounds * kRound;
        words += foldSum(a.total() + b.total() + c.total() + d.total());
    }
    LaneSums rest;
    for (; n >= sizeof(Lanes); n -= sizeof(Lanes), p += sizeof(Lanes)) rest.add(p);
    words += rest.total();
    for (; n >= 4; n -= 4, p += 4) {
        std::uint32_t w;
        std::memcpy(&w, p, sizeof w);
        words += w;
    }
    return words;
}

}  // namespace

std::uint64_t onesSum(std::span<const std::uint8_t> bytes, std::uint64_t sum) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    // The bulk as 32-bit words in the machine's byte order: a ones'-complement
    // sum taken in the other byte order is the byte-swapped one (RFC 1071), so
    // it is folded to 16 bits and swapped once. Carries stay in the upper half.
    auto folded = foldSum(wordSum(p, n));
    if constexpr (std::endian::native == std::endian::little)
        folded = static_cast<std::uint16_t>((folded >> 8) | (folded << 8));
    sum += folded;
    if (n >= 2) {
        sum += load16(p);
        p += 2;
        n -= 2;
    }
    if (n)
        sum += std::uint64_t{p[0]} << 8;
    return sum;
}

std::uint64_t pseudoHeaderSum(std::span<const std::uint8_t> packet, std::uint8_t protocol,
                              std::size_t length) {
    const std::uint64_t sum = std::uint64_t{protocol} + length;
    if ((packet[0] >> 4) == 4)
        return onesSum(packet.subspan(12, 8), sum);
    return onesSum(packet.subspan(8, 32), sum);
}

namespace {

bool isFragment(const std::uint8_t* ip) {
    return (load16(ip + 6) & 0x3fff) != 0;  // more-fragments flag or an offset
}

void writeIpv4HeaderChecksum(std::uint8_t* ip, std::size_t ipHeader) {
    store16(ip + 10, 0);
    store16(ip + 10, static_cast<std::uint16_t>(~foldSum(onesSum({ip, ipHeader}))));
}

// The IP header of `packet`: its length and the transport protocol, or 0 when
// it is not IPv4 or IPv6 without extension headers, or shorter than it says.
std::size_t ipHeaderOf(std::span<const std::uint8_t> packet, std::uint8_t& protocol) {
    if (packet.empty())
        return 0;
    switch (packet[0] >> 4) {
        case 4: {
            const std::size_t length = static_cast<std::size_t>(packet[0] & 15u) * 4;
            if (length < 20 || packet.size() < length)
                return 0;
            protocol = packet[9];
            return length;
        }
        case 6:
            if (packet.size() < 40)
                return 0;
            protocol = packet[6];
            return 40;
        default:
            return 0;
    }
}

// The IP length fields claim exactly the bytes there are.
bool ipLengthMatches(std::span<const std::uint8_t> packet) {
    if ((packet[0] >> 4) == 4)
        return load16(packet.data() + 2) == packet.size();
    return std::size_t{load16(packet.data() + 4)} + 40 == packet.size();
}

void setIpLength(std::uint8_t* ip, std::size_t ipHeader, std::size_t total) {
    if ((ip[0] >> 4) == 4) {
        store16(ip + 2, static_cast<std::uint16_t>(total));
        writeIpv4HeaderChecksum(ip, ipHeader);
    } else {
        store16(ip + 4, static_cast<std::uint16_t>(total - 40));
    }
}

}  // namespace

VnetHeader VnetHeader::parse(std::span<const std::uint8_t, kSize> bytes) {
    VnetHeader header;
    header.flags = bytes[0];
    header.gsoType = bytes[1];
    // The kernel writes the 16-bit fields in the host's order.
    std::memcpy(&header.headerLength, bytes.data() + 2, 2);
    std::memcpy(&header.segmentSize, bytes.data() + 4, 2);
    std::memcpy(&header.checksumStart, bytes.data() + 6, 2);
    std::memcpy(&header.checksumOffset, bytes.data() + 8, 2);
    return header;
}

void VnetHeader::serialize(std::span<std::uint8_t, kSize> bytes) const {
    bytes[0] = flags;
    bytes[1] = gsoType;
    std::memcpy(bytes.data() + 2, &headerLength, 2);
    std::memcpy(bytes.data() + 4, &segmentSize, 2);
    std::memcpy(bytes.data() + 6, &checksumStart, 2);
    std::memcpy(bytes.data() + 8, &checksumOffset, 2);
}

SplitPlan planSplit(const VnetHeader& header, std::span<const std::uint8_t> packet) {
    SplitPlan plan;
    const std::uint8_t gso = header.gsoType & static_cast<std::uint8_t>(~VnetHeader::kGsoEcn);
    if (gso == VnetHeader::kGsoNone) {
        plan.count = 1;
        if (!(header.flags & VnetHeader::kNeedsChecksum)) {
            plan.outcome = SplitOutcome::Whole;
            return plan;
        }
        if (std::size_t{header.checksumStart} + header.checksumOffset + 2 > packet.size()) {
            plan.count = 0;
            return plan;  // Malformed
        }
        plan.outcome = SplitOutcome::WholeChecksum;
        plan.checksumStart = header.checksumStart;
        plan.checksumAt = std::size_t{header.checksumStart} + header.checksumOffset;
        return plan;
    }
    std::uint8_t protocol = 0;
    const std::size_t ipHeader = ipHeaderOf(packet, protocol);
    if (ipHeader == 0 || header.segmentSize == 0)
        return plan;
    const bool ipv4 = (packet[0] >> 4) == 4;
    std::size_t transportHeader = 0;
    switch (gso) {
        case VnetHeader::kGsoTcp4:
        case VnetHeader::kGsoTcp6:
            if (protocol != kTcp || ipv4 != (gso == VnetHeader::kGsoTcp4) ||
                packet.size() < ipHeader + 20)
                return plan;
            transportHeader = static_cast<std::size_t>(packet[ipHeader + 12] >> 4) * 4;
            if (transportHeader < 20)
                return plan;
            break;
        case VnetHeader::kGsoUdpL4:
            if (protocol != kUdp)
                return plan;
            transportHeader = 8;
            break;
        default:
            return plan;
    }
    if (ipv4 && isFragment(packet.data()))
        return plan;
    plan.ipHeader = ipHeader;
    plan.headers = ipHeader + transportHeader;
    if (packet.size() <= plan.headers)
        return plan;
    plan.protocol = protocol;
    plan.segmentSize = header.segmentSize;
    const std::size_t payload = packet.size() - plan.headers;
    plan.count = (payload + plan.segmentSize - 1) / plan.segmentSize;
    plan.outcome = SplitOutcome::Segments;
    // Summed once here, the headers' fixed parts spare every packet a look at
    // the bytes it just wrote: such a read waits until all its stores, the
    // payload's too, have reached the cache.
    std::array<std::uint8_t, kMaxHeaders> fixed{};
    std::memcpy(fixed.data(), packet.data(), plan.headers);
    if (ipv4) {
        std::memset(fixed.data() + 2, 0, 4);  // total length, identification
        std::memset(fixed.data() + 10, 0, 2);
        plan.ipSum = onesSum({fixed.data(), ipHeader});
    }
    std::uint8_t* transport = fixed.data() + ipHeader;
    if (protocol == kTcp) {
        std::memset(transport + 4, 0, 4);   // sequence number
        std::memset(transport + 12, 0, 2);  // header length and flags
        std::memset(transport + 16, 0, 2);
    } else {
        std::memset(transport + 4, 0, 4);  // length, checksum
    }
    plan.transportSum = onesSum({transport, transportHeader},
                                pseudoHeaderSum({fixed.data(), plan.headers}, protocol, 0));
    return plan;
}

std::size_t segmentLength(const SplitPlan& plan, std::size_t packetSize, std::size_t index) {
    if (plan.outcome != SplitOutcome::Segments)
        return plan.outcome == SplitOutcome::Malformed ? 0 : packetSize;
    if (index >= plan.count)
        return 0;
    const std::size_t offset = index * plan.segmentSize;
    return plan.headers + std::min(plan.segmentSize, packetSize - plan.headers - offset);
}

std::size_t writeSegment(const SplitPlan& plan, std::span<const std::uint8_t> packet,
                         std::size_t index, std::span<std::uint8_t> out) {
    if (plan.outcome == SplitOutcome::Whole || plan.outcome == SplitOutcome::WholeChecksum) {
        if (out.size() < packet.size())
            return 0;
        std::memcpy(out.data(), packet.data(), packet.size());
        if (plan.outcome == SplitOutcome::WholeChecksum) {
            // The field holds the pseudo-header sum; the sum over the rest completes it.
            const std::uint16_t sum = foldSum(onesSum(packet.subspan(plan.checksumStart)));
            const std::uint16_t checksum = static_cast<std::uint16_t>(~sum);
            store16(out.data() + plan.checksumAt, checksum ? checksum : 0xffff);
        }
        return packet.size();
    }
    if (plan.outcome != SplitOutcome::Segments || index >= plan.count)
        return 0;
    const std::size_t offset = index * plan.segmentSize;
    const std::size_t size = segmentLength(plan, packet.size(), index);
    const std::size_t payload = size - plan.headers;
    if (out.size() < size)
        return 0;
    // Written, never read back: every field and sum comes from the super-packet.
    const std::uint8_t* source = packet.data();
    std::uint8_t* p = out.data();
    std::memcpy(p, source, plan.headers);
    std::memcpy(p + plan.headers, source + plan.headers + offset, payload);
    if ((source[0] >> 4) == 4) {
        // Each packet its own identification, counting up.
        const auto identification = static_cast<std::uint16_t>(load16(source + 4) + index);
        store16(p + 2, static_cast<std::uint16_t>(size));
        store16(p + 4, identification);
        store16(p + 10, static_cast<std::uint16_t>(~foldSum(
                            plan.ipSum + static_cast<std::uint16_t>(size) + identification)));
    } else {
        store16(p + 4, static_cast<std::uint16_t>(size - 40));
    }
    const std::uint8_t* sourceTransport = source + plan.ipHeader;
    std::uint8_t* transport = p + plan.ipHeader;
    const auto transportLength = static_cast<std::uint16_t>(size - plan.ipHeader);
    // The payload is summed where it was read from, in this processor's cache;
    // the headers' length is even, so its sum adds to theirs.
    std::uint64_t sum =
        onesSum({source + plan.headers + offset, payload}, plan.transportSum + transportLength);
    std::size_t checksumAt = 0;
    if (plan.protocol == kTcp) {
        const std::uint32_t sequence =
            load32(sourceTransport + 4) + static_cast<std::uint32_t>(offset);
        std::uint8_t flags = sourceTransport[13];
        if (index + 1 < plan.count)
            flags &= static_cast<std::uint8_t>(~(kFin | kPsh));
        if (index > 0)
            flags &= static_cast<std::uint8_t>(~kCwr);
        store32(transport + 4, sequence);
        transport[13] = flags;
        sum += (sequence >> 16) + (sequence & 0xffff) + (std::uint64_t{sourceTransport[12]} << 8) +
               flags;
        checksumAt = 16;
    } else {
        store16(transport + 4, transportLength);
        sum += transportLength;
        checksumAt = 6;
    }
    std::uint16_t checksum = static_cast<std::uint16_t>(~foldSum(sum));
    if (checksum == 0 && plan.protocol == kUdp)
        checksum = 0xffff;  // zero means "no checksum" in UDP
    store16(transport + checksumAt, checksum);
    return size;
}

CoalesceOutcome TcpCoalescer::add(std::span<const std::uint8_t> packet) {
    std::uint8_t protocol = 0;
    const std::size_t ipHeader = ipHeaderOf(packet, protocol);
    if (ipHeader == 0 || protocol != kTcp || packet.size() < ipHeader + 20 ||
        !ipLengthMatches(packet))
        return CoalesceOutcome::NotTcp;
    const std::uint8_t* ip = packet.data();
    if ((ip[0] >> 4) == 4 && isFragment(ip))
        return CoalesceOutcome::Fragment;
    const std::uint8_t* tcp = ip + ipHeader;
    const std::size_t headers = ipHeader + static_cast<std::size_t>(tcp[12] >> 4) * 4;
    if (headers < ipHeader + 20 || headers > packet.size())
        return CoalesceOutcome::NotTcp;
    const std::size_t payload = packet.size() - headers;
    if (payload == 0)
        return CoalesceOutcome::NoPayload;
    const std::uint8_t flags = tcp[13];
    if ((flags & (kFin | kSyn | kRst | kUrg | kEce | kCwr)) || !(flags & kAck))
        return CoalesceOutcome::ControlFlags;
    if ((ip[0] >> 4) == 4 && foldSum(onesSum(packet.first(ipHeader))) != 0xffff)
        return CoalesceOutcome::BadChecksum;
    const std::size_t tcpLength = packet.size() - ipHeader;
    if (foldSum(onesSum(packet.subspan(ipHeader), pseudoHeaderSum(packet, kTcp, tcpLength))) !=
        0xffff)
        return CoalesceOutcome::BadChecksum;

    if (segments_ > 0) {
        const std::uint8_t* head = buffer_.data();
        const std::uint8_t* headTcp = head + ipHeader_;
        if (headers != headers_ || ipHeader != ipHeader_)
            return CoalesceOutcome::OtherFlow;
        if ((ip[0] >> 4) == 4) {
            // Version, TOS, flags, TTL, protocol, addresses and options agree.
            if (ip[0] != head[0] || ip[1] != head[1] || ip[6] != head[6] || ip[8] != head[8] ||
                std::memcmp(ip + 9, head + 9, 1) != 0 ||
                std::memcmp(ip + 12, head + 12, ipHeader - 12) != 0)
                return CoalesceOutcome::OtherFlow;
        } else if (std::memcmp(ip, head, 4) != 0 || std::memcmp(ip + 6, head + 6, 34) != 0) {
            return CoalesceOutcome::OtherFlow;
        }
        // Ports, header length and options (timestamps included) agree.
        if (std::memcmp(tcp, headTcp, 4) != 0 || tcp[12] != headTcp[12] ||
            std::memcmp(tcp + 20, headTcp + 20, headers - ipHeader - 20) != 0 ||
            (flags & ~kPsh) != (headTcp[13] & ~kPsh))
            return CoalesceOutcome::OtherFlow;
        if (closed_)
            return CoalesceOutcome::Closed;
        const std::uint32_t expected =
            load32(headTcp + 4) + static_cast<std::uint32_t>(length_ - headers_);
        if (load32(tcp + 4) != expected || load32(tcp + 8) != load32(headTcp + 8) ||
            load16(tcp + 14) != load16(headTcp + 14))
            return CoalesceOutcome::NotNext;
        if (payload > segmentSize_ || lastPayload_ < segmentSize_)
            return CoalesceOutcome::SizeMismatch;
        // The kernel numbers the packets it cuts from the first one's identification.
        if ((ip[0] >> 4) == 4 &&
            load16(ip + 4) != static_cast<std::uint16_t>(load16(head + 4) + segments_))
            return CoalesceOutcome::NotNext;
        if (length_ + payload > kMaxPacket)
            return CoalesceOutcome::Full;
        std::memcpy(buffer_.data() + length_, packet.data() + headers, payload);
        length_ += payload;
        lastPayload_ = payload;
        ++segments_;
        if (flags & kPsh) {
            buffer_[ipHeader_ + 13] |= kPsh;
            closed_ = true;
        }
        return CoalesceOutcome::Appended;
    }
    std::memcpy(buffer_.data(), packet.data(), packet.size());
    length_ = packet.size();
    segments_ = 1;
    ipHeader_ = ipHeader;
    headers_ = headers;
    segmentSize_ = payload;
    lastPayload_ = payload;
    closed_ = (flags & kPsh) != 0;
    return CoalesceOutcome::Appended;
}

std::span<const std::uint8_t> TcpCoalescer::finish(VnetHeader& header) {
    header = VnetHeader{};
    const std::span<const std::uint8_t> packet(buffer_.data(), length_);
    if (segments_ > 1) {
        std::uint8_t* ip = buffer_.data();
        setIpLength(ip, ipHeader_, length_);
        const std::size_t tcpLength = length_ - ipHeader_;
        // The kernel completes the checksum of each packet it cuts from this one.
        store16(ip + ipHeader_ + 16, foldSum(pseudoHeaderSum(packet, kTcp, tcpLength)));
        header.flags = VnetHeader::kNeedsChecksum;
        header.gsoType = (ip[0] >> 4) == 4 ? VnetHeader::kGsoTcp4 : VnetHeader::kGsoTcp6;
        header.headerLength = static_cast<std::uint16_t>(headers_);
        header.segmentSize = static_cast<std::uint16_t>(segmentSize_);
        header.checksumStart = static_cast<std::uint16_t>(ipHeader_);
        header.checksumOffset = 16;
    }
    segments_ = 0;
    length_ = 0;
    closed_ = false;
    return packet;
}

}  // namespace mirel
