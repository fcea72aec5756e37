// Cutting the tun's super-packets into tunnel-sized packets and joining opened
// TCP packets into super-packets. The packets are real: read from a Linux tun
// with IFF_VNET_HDR and checksum, TCP and UDP segmentation offloads on (a UDP
// socket with a 100-byte segment size; a TCP connection with MSS 100 and
// timestamps, so 88 payload bytes per segment). Checksums are checked here
// with a plain RFC 1071 sum, not the code under test.
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "mirel/netio/tun_offload.h"

namespace mirel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits per byte; a lone last digit is dropped.
Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// --- the real packets ---------------------------------------------------------

const char* kUdpVnet = "01051c00640014000600";
const char* kUdpSuper =
    "45000116ec8540004011393d0a0900010a090002b8c0138801021528000102030405060708090a0b0c0d0e0f"
    "101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b"
    "3c3d3e3f404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f6061626364656667"
    "68696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f90919293"
    "9495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"
    "c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaeb"
    "ecedeeeff0f1f2f3f4f5f6f7f8f9";
const char* kTcpVnet = "01013400580014001000";
const char* kTcpSuper =
    "4500012e91ad4000400694080a0900010a090002ac861770e869f27c000003e98018ffdc153500000101080a"
    "07075f340000303900070e151c232a31383f464d545b626970777e858c939aa1a8afb6bdc4cbd2d9e0e7eef5"
    "fc030a11181f262d343b424950575e656c737a81888f969da4abb2b9c0c7ced5dce3eaf1f8ff060d141b2229"
    "30373e454c535a61686f767d848b9299a0a7aeb5bcc3cad1d8dfe6edf4fb020910171e252c333a41484f565d"
    "646b727980878e959ca3aab1b8bfc6cdd4dbe2e9f0f7fe050c131a21282f363d444b525960676e757c838a91"
    "989fa6adb4bbc2c9d0d7dee5ecf3fa01080f161d242b323940474e555c636a71787f868d949ba2a9b0b7bec5"
    "ccd3dae1e8eff6fd040b121920272e353c434a51585f666d747b828990979ea5acb3bac1c8cf";
// The bare acknowledgement of the handshake: no segmentation, checksum left to us.
const char* kAckVnet = "01000000000014001000";
const char* kAck =
    "45000034642c40004006c2830a0900010a090002bb121770567eed15000003e98010ffdc143b00000101080a"
    "b2345f4100003039";

// --- an independent checker ---------------------------------------------------

std::uint16_t rfc1071(const Bytes& bytes, std::size_t from, std::size_t to, std::uint32_t sum) {
    // Adds big-endian 16-bit words from from to to, padding an odd last byte with zero, and folds
    // the carry after each word; the result is not complemented, so a range holding a correct
    // checksum sums to 0xffff.
    for (std::size_t i = from; i < to; i += 2) {
        sum += static_cast<std::uint32_t>(bytes[i] << 8) | (i + 1 < to ? bytes[i + 1] : 0u);
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(sum);
}
bool isIpv6(const Bytes& p) {
    return (p[0] >> 4) == 6;
}
std::size_t ipHeaderLength(const Bytes& p) {
    // IPv6 counts only its 40-byte fixed header; IPv4 takes the IHL nibble in 32-bit words, so
    // 0x45 gives 20.
    return isIpv6(p) ? 40 : (p[0] & 15u) * 4;
}
// The pseudo-header: addresses, protocol (next header) and transport length.
std::uint32_t pseudo(const Bytes& p) {
    const std::size_t ihl = ipHeaderLength(p);
    // The protocol comes from IPv4 byte 9 or the IPv6 next-header byte 6, and the length is
    // everything after the IP header.
    std::uint32_t sum = (isIpv6(p) ? p[6] : p[9]) + static_cast<std::uint32_t>(p.size() - ihl);
    // Words from byte 12 (IPv4) or 8 (IPv6) to the end of the IP header are summed; for a 20-byte
    // IPv4 header or any IPv6 header these are exactly the two addresses.
    const std::size_t from = isIpv6(p) ? 8 : 12;
    for (std::size_t i = from; i < ihl; i += 2) {
        sum += static_cast<std::uint32_t>(p[i] << 8) | p[i + 1];
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return sum;
}
bool ipv4HeaderChecksumOk(const Bytes& p) {
    // IPv6 has no header checksum, so only IPv4 is summed.
    return isIpv6(p) || rfc1071(p, 0, (p[0] & 15u) * 4, 0) == 0xffff;
}
bool transportChecksumOk(const Bytes& p) {
    // The transport sum starts from the pseudo-header and covers the transport header and payload.
    return rfc1071(p, ipHeaderLength(p), p.size(), pseudo(p)) == 0xffff;
}
// Rewrites both checksums of an IPv4 TCP packet after a test changed a field.
void refreshChecksums(Bytes& p) {
    const std::size_t ihl = (p[0] & 15u) * 4;
    // Each checksum field is zeroed before its sum is taken and then receives the complement; the
    // TCP field sits 16 bytes into the TCP header.
    p[10] = p[11] = 0;
    const std::uint16_t ip = static_cast<std::uint16_t>(~rfc1071(p, 0, ihl, 0));
    p[10] = ip >> 8;
    p[11] = ip & 255;
    p[ihl + 16] = p[ihl + 17] = 0;
    const std::uint16_t tcp = static_cast<std::uint16_t>(~rfc1071(p, ihl, p.size(), pseudo(p)));
    p[ihl + 16] = tcp >> 8;
    p[ihl + 17] = tcp & 255;
}
std::uint32_t be32(const Bytes& p, std::size_t at) {
    return (std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) |
           (std::uint32_t{p[at + 2]} << 8) | p[at + 3];
}
std::uint16_t be16(const Bytes& p, std::size_t at) {
    return static_cast<std::uint16_t>((p[at] << 8) | p[at + 1]);
}
void setBe16(Bytes& p, std::size_t at, std::uint16_t v) {
    p[at] = v >> 8;
    p[at + 1] = v & 255;
}
// Writes the high 16 bits first, big-endian like the network fields it edits.
void setBe32(Bytes& p, std::size_t at, std::uint32_t v) {
    setBe16(p, at, static_cast<std::uint16_t>(v >> 16));
    setBe16(p, at + 2, static_cast<std::uint16_t>(v));
}

VnetHeader vnet(const char* hex) {
    const Bytes bytes = fromHex(hex);
    // Parses the first 10 bytes, the span length VnetHeader::parse takes.
    return VnetHeader::parse(std::span<const std::uint8_t, VnetHeader::kSize>(bytes.data(), 10));
}

std::vector<Bytes> split(const VnetHeader& header, const Bytes& packet,
                         SplitPlan* planOut = nullptr) {
    // Plans the cut, then writes each planned packet into a 2000-byte buffer trimmed to what
    // writeSegment returned.
    const SplitPlan plan = planSplit(header, packet);
    if (planOut)
        *planOut = plan;
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < plan.count; ++i) {
        Bytes segment(2000);
        const std::size_t n = writeSegment(plan, packet, i, segment);
        segment.resize(n);
        out.push_back(segment);
    }
    return out;
}

// IPv6 packets as an offloading tun gives them, built field by field: fd00::1
// to fd00::2, 250 payload bytes counting up. TCP has timestamps (32-byte
// header) and ACK|PSH; the super-packets carry the pseudo-header sum in the
// checksum field, as the kernel leaves it.
constexpr std::size_t kIpv6PayloadBytes = 250;
Bytes ipv6Packet(std::uint8_t nextHeader, const Bytes& transportHeader, std::size_t payload) {
    Bytes p(40);
    p[0] = 0x60;
    // The payload length counts the transport header and payload, not the 40-byte fixed header.
    setBe16(p, 4, static_cast<std::uint16_t>(transportHeader.size() + payload));
    p[6] = nextHeader;
    p[7] = 64;
    p[8] = p[24] = 0xfd;
    p[23] = 1;
    p[39] = 2;
    p.insert(p.end(), transportHeader.begin(), transportHeader.end());
    // Payload byte i holds i, so a slice out of place fails the byte comparisons.
    for (std::size_t i = 0; i < payload; ++i) p.push_back(static_cast<std::uint8_t>(i));
    return p;
}
Bytes ipv6TcpSuper() {
    Bytes tcp = fromHex(
        "c35017700000100000000fa080180200000000000101080a0000002a00000007");  // seq 4096, ack 4000
    Bytes p = ipv6Packet(6, tcp, kIpv6PayloadBytes);
    // Summing an empty range only folds the pseudo-header sum, the uncomplemented partial sum left
    // in the checksum field.
    const std::uint16_t sum = rfc1071(Bytes(), 0, 0, pseudo(p));
    setBe16(p, 40 + 16, sum);
    return p;
}
Bytes ipv6UdpSuper() {
    Bytes p = ipv6Packet(17,
                         fromHex("c35113880000"
                                 "0000"),
                         kIpv6PayloadBytes);
    // The UDP length field at 44 counts its 8-byte header and the 250 payload bytes, 258 in all;
    // the checksum field at 46 then gets the pseudo-header sum.
    setBe16(p, 44, static_cast<std::uint16_t>(8 + kIpv6PayloadBytes));
    setBe16(p, 46, rfc1071(Bytes(), 0, 0, pseudo(p)));
    return p;
}
VnetHeader ipv6Vnet(std::uint8_t gso, std::uint16_t headers, std::uint16_t segment,
                    std::uint16_t checksumOffset) {
    VnetHeader header;
    // The checksum starts at byte 40, the transport header, and the field lies checksumOffset
    // bytes in: 16 for TCP, 6 for UDP.
    header.flags = VnetHeader::kNeedsChecksum;
    header.gsoType = gso;
    header.headerLength = headers;
    header.segmentSize = segment;
    header.checksumStart = 40;
    header.checksumOffset = checksumOffset;
    return header;
}

// --- the sum itself -----------------------------------------------------------

// Folding by repeated end-around carry, one 16-bit step at a time.
std::uint16_t foldByHand(std::uint64_t sum) {
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

// The fold under test must equal step-by-step folding for the edges and 1000 pseudo-random sums;
// 0xffff stays 0xffff rather than becoming 0.
TEST(TunOffloadSum, FoldsAnySumLikeEndAroundCarry) {
    // Edges of each step, and a sum that is 0xffff + 1 after three steps.
    std::vector<std::uint64_t> sums = {0,
                                       1,
                                       0xfffe,
                                       0xffff,
                                       0x10000,
                                       0x1fffe,
                                       0x1ffff,
                                       0xfffeffff,
                                       0xffffffff,
                                       0x100000000,
                                       0xffff0000ffff,
                                       0x10000ffffffff,
                                       0x8000000000000000,
                                       ~0ull - 1,
                                       ~0ull};
    // A fixed seed and a fixed linear congruential step make the random sums the same on every
    // run.
    std::uint64_t x = 0x9e3779b97f4a7c15;
    for (int i = 0; i < 1000; ++i)
        sums.push_back(x = x * 6364136223846793005 + 1442695040888963407);
    for (const std::uint64_t sum : sums)
        EXPECT_EQ(foldSum(sum), foldByHand(sum)) << std::hex << sum;
}

// The sum against the plain word-by-word one above (rfc1071), for every length
// up to 300 and some long ones, every start offset within 8 bytes, sums carried
// in, and bytes that carry the most (all 0xff), none (zeros) or at random.
TEST(TunOffloadSum, MatchesAPlainWordByWordSum) {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    // Long lengths on both sides of 65536 and one over 200000 bytes make the running sum carry
    // many times.
    for (const std::size_t n : {1339, 1340, 1341, 1500, 4099, 65535, 65536, 65537, 200003})
        lengths.push_back(n);
    const std::size_t longest = 200003;
    const std::uint64_t carried[] = {0, 1, 0xffff, 0x10000, 0xfffeffff, 0xffffffffffff};

    // Eight spare bytes let every offset up to 7 take the longest length.
    Bytes random(longest + 8);
    std::uint32_t x = 12345;
    // A fixed-seed step again; each byte is taken from bits 16 to 23 of the state.
    for (std::uint8_t& b : random)
        b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
    const struct {
        const char* name;
        Bytes bytes;
    } patterns[] = {
        {"all 0xff", Bytes(longest + 8, 0xff)},
        {"zeros", Bytes(longest + 8, 0)},
        {"random", random},
    };

    std::size_t mismatches = 0;
    std::string first;
    for (const auto& pattern : patterns) {
        for (const std::size_t length : lengths) {
            // Starting at each offset up to 7 tests reads that do not begin on an aligned address.
            for (std::size_t offset = 0; offset < 8; ++offset) {
                for (const std::uint64_t in : carried) {
                    const std::span<const std::uint8_t> bytes(pattern.bytes.data() + offset,
                                                              length);
                    const std::uint16_t got = foldSum(onesSum(bytes, in));
                    // The plain sum takes 32 bits and folds once per word, so the carried-in value
                    // is fully folded first.
                    const std::uint16_t want =
                        rfc1071(pattern.bytes, offset, offset + length, foldByHand(in));
                    // Every mismatch is counted, but only the first is described.
                    if (got != want && mismatches++ == 0)
                        first = std::string(pattern.name) + ", length " + std::to_string(length) +
                                ", offset " + std::to_string(offset) + ", carried " +
                                std::to_string(in) + ": got " + std::to_string(got) + ", want " +
                                std::to_string(want);
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << "first: " << first;

    // The edges a checksum depends on: nothing sums to 0, all ones to 0xffff.
    EXPECT_EQ(foldSum(onesSum({})), 0);
    EXPECT_EQ(foldSum(onesSum(Bytes(1340, 0))), 0);
    EXPECT_EQ(foldSum(onesSum(Bytes(1340, 0xff))), 0xffff);
}

// --- cutting ------------------------------------------------------------------

TEST(TunOffloadSplit, SuperPacketsBecomeThePacketsATunWithoutOffloadsGives) {
    struct Case {
        const char* name;
        const char* vnet;
        const char* packet;
        std::vector<std::size_t> payloads;
    };
    const Case cases[] = {
        {"UDP, 100-byte segments, short last", kUdpVnet, kUdpSuper, {100, 100, 50}},
        {"TCP with timestamps, short last", kTcpVnet, kTcpSuper, {88, 88, 74}},
    };
    // For each real super-packet the plan must be Segments and the cut payloads must match the
    // listed sizes: 250 bytes in 88-byte pieces give 88, 88 and 74.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes super = fromHex(c.packet);
        SplitPlan plan;
        const auto segments = split(vnet(c.vnet), super, &plan);
        ASSERT_EQ(plan.outcome, SplitOutcome::Segments);
        ASSERT_EQ(segments.size(), c.payloads.size());
        // Byte 9 of the IPv4 header is the protocol; 6 is TCP.
        const bool tcp = super[9] == 6;
        // Headers are 20 bytes of IPv4 plus 32 of TCP with timestamps, or plus 8 of UDP.
        const std::size_t headers = tcp ? 52 : 28;
        Bytes joined;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            SCOPED_TRACE("packet " + std::to_string(i));
            const Bytes& s = segments[i];
            ASSERT_EQ(s.size(), headers + c.payloads[i]);
            EXPECT_EQ(be16(s, 2), s.size()) << "IPv4 total length";
            // Each packet's IPv4 identification is the super-packet's plus the packet's index.
            EXPECT_EQ(be16(s, 4), static_cast<std::uint16_t>(be16(super, 4) + i)) << "IPv4 id";
            // Both checksums of every cut packet must be complete and correct by the independent
            // sum.
            EXPECT_TRUE(ipv4HeaderChecksumOk(s));
            EXPECT_TRUE(transportChecksumOk(s));
            // Addresses, TTL, DF and ports are the super-packet's.
            EXPECT_EQ(0, std::memcmp(s.data() + 6, super.data() + 6, 4));
            EXPECT_EQ(0, std::memcmp(s.data() + 12, super.data() + 12, 12));
            if (tcp) {
                // The sequence number advances by the 88 bytes before it: the third packet starts
                // 176 bytes on.
                EXPECT_EQ(be32(s, 24), be32(super, 24) + 88 * i) << "sequence number";
                EXPECT_EQ(be32(s, 28), be32(super, 28)) << "acknowledgement";
                const bool last = i + 1 == segments.size();
                // Byte 33 is the TCP flags byte; 0x18 is ACK with PSH, 0x10 ACK alone.
                EXPECT_EQ(s[33], last ? 0x18 : 0x10) << "PSH on the last packet only";
                EXPECT_EQ(0, std::memcmp(s.data() + 40, super.data() + 40, 12)) << "options";
            } else {
                EXPECT_EQ(be16(s, 24), 8 + c.payloads[i]) << "UDP length";
            }
            joined.insert(joined.end(), s.begin() + static_cast<long>(headers), s.end());
        }
        // The payloads joined again equal the super-packet's payload, so nothing was lost,
        // repeated or reordered.
        EXPECT_EQ(joined, Bytes(super.begin() + static_cast<long>(headers), super.end()));
    }
}

// FIN and PSH stay on the last packet only, CWR on the first only, and each
// packet's checksum covers the flags it ends up with.
TEST(TunOffloadSplit, FlagsOfTheSuperPacketGoWhereATunWithoutOffloadsPutsThem) {
    struct Case {
        std::uint8_t flags;
        std::uint8_t first, middle, last;
    };
    // CWR (0x80) goes on the first packet only, PSH (0x08) and FIN (0x01) on the last only, ECE
    // (0x40) and ACK (0x10) on all; 0x99 thus becomes 0x90, 0x10 and 0x19.
    const Case cases[] = {
        {0x99, 0x90, 0x10, 0x19},  // CWR ACK PSH FIN
        {0x10, 0x10, 0x10, 0x10},  // ACK alone
        {0xd0, 0xd0, 0x50, 0x50},  // CWR ECE ACK
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flags));
        Bytes super = fromHex(kTcpSuper);
        super[33] = c.flags;
        const auto segments = split(vnet(kTcpVnet), super);
        ASSERT_EQ(segments.size(), 3u);
        const std::uint8_t expected[] = {c.first, c.middle, c.last};
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE("packet " + std::to_string(i));
            EXPECT_EQ(segments[i][33], expected[i]);
            EXPECT_TRUE(ipv4HeaderChecksumOk(segments[i]));
            EXPECT_TRUE(transportChecksumOk(segments[i]));
        }
    }
}

TEST(TunOffloadSplit, Ipv6SuperPacketsBecomeTheirPackets) {
    struct Case {
        const char* name;
        Bytes packet;
        VnetHeader header;
        std::size_t headers;
        std::vector<std::size_t> payloads;
    };
    // Vnet header lengths are 40 + 32 = 72 for TCP and 40 + 8 = 48 for UDP; 250 payload bytes give
    // the listed pieces.
    const Case cases[] = {
        {"TCP, 88-byte segments, short last",
         ipv6TcpSuper(),
         ipv6Vnet(VnetHeader::kGsoTcp6, 72, 88, 16),
         72,
         {88, 88, 74}},
        {"UDP, 100-byte segments, short last",
         ipv6UdpSuper(),
         ipv6Vnet(VnetHeader::kGsoUdpL4, 48, 100, 6),
         48,
         {100, 100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SplitPlan plan;
        const auto segments = split(c.header, c.packet, &plan);
        ASSERT_EQ(plan.outcome, SplitOutcome::Segments);
        ASSERT_EQ(segments.size(), c.payloads.size());
        // For IPv6 the next-header byte 6 holds the protocol.
        const bool tcp = c.packet[6] == 6;
        Bytes joined;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            SCOPED_TRACE("packet " + std::to_string(i));
            const Bytes& s = segments[i];
            ASSERT_EQ(s.size(), c.headers + c.payloads[i]);
            // The IPv6 payload length leaves out the 40-byte fixed header.
            EXPECT_EQ(be16(s, 4), s.size() - 40) << "IPv6 payload length";
            EXPECT_TRUE(transportChecksumOk(s));
            // Version, class, flow label, next header, hop limit and addresses stay.
            EXPECT_EQ(0, std::memcmp(s.data(), c.packet.data(), 4));
            // Only bytes 4 and 5, the payload length, may differ in the IPv6 header.
            EXPECT_EQ(0, std::memcmp(s.data() + 6, c.packet.data() + 6, 34));
            if (tcp) {
                // TCP fields sit 20 bytes further on than over IPv4: sequence at 44, flags at 53,
                // options from 60.
                EXPECT_EQ(be32(s, 44), be32(c.packet, 44) + 88 * i) << "sequence number";
                const bool last = i + 1 == segments.size();
                EXPECT_EQ(s[53], last ? 0x18 : 0x10) << "PSH on the last packet only";
                EXPECT_EQ(0, std::memcmp(s.data() + 60, c.packet.data() + 60, 12)) << "options";
            } else {
                EXPECT_EQ(be16(s, 44), 8 + c.payloads[i]) << "UDP length";
            }
            joined.insert(joined.end(), s.begin() + static_cast<long>(c.headers), s.end());
        }
        EXPECT_EQ(joined, Bytes(c.packet.begin() + static_cast<long>(c.headers), c.packet.end()));
    }

    // One IPv6 packet whose checksum the kernel left to the reader gets it;
    // nothing else changes.
    Bytes single = ipv6TcpSuper();
    // 72 header bytes and 40 payload bytes; the payload length becomes 72 and the partial sum is
    // redone for that shorter length.
    single.resize(72 + 40);
    setBe16(single, 4, 72 + 40 - 40);
    setBe16(single, 56, rfc1071(Bytes(), 0, 0, pseudo(single)));
    SplitPlan plan;
    // No segmentation but the needs-checksum flag set gives WholeChecksum: one packet with its
    // checksum filled in.
    const auto out = split(ipv6Vnet(VnetHeader::kGsoNone, 72, 0, 16), single, &plan);
    EXPECT_EQ(plan.outcome, SplitOutcome::WholeChecksum);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(transportChecksumOk(out[0]));
    // The first 56 bytes end right before the TCP checksum field at 40 + 16.
    EXPECT_EQ(0, std::memcmp(out[0].data(), single.data(), 56)) << "only the checksum changes";
}

TEST(TunOffloadSplit, SinglePacketsAndFragmentsPassUntouchedOrGetTheirChecksum) {
    // The bare ACK came with its checksum left to the reader.
    const Bytes ack = fromHex(kAck);
    // As received, the ACK's checksum field does not make a valid sum.
    EXPECT_FALSE(transportChecksumOk(ack));
    SplitPlan plan;
    auto out = split(vnet(kAckVnet), ack, &plan);
    EXPECT_EQ(plan.outcome, SplitOutcome::WholeChecksum);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(transportChecksumOk(out[0]));
    // 36 bytes end right before the TCP checksum at 20 + 16.
    EXPECT_EQ(0, std::memcmp(out[0].data(), ack.data(), 36)) << "only the checksum changes";

    // A first fragment (more-fragments set) of a UDP datagram, checksum complete.
    Bytes fragment = fromHex(kUdpSuper);
    // 20 bytes of IPv4, 8 of UDP and 96 of payload, with the total length set to 124.
    fragment.resize(20 + 8 + 96);
    setBe16(fragment, 2, static_cast<std::uint16_t>(fragment.size()));
    // 0x2000 sets more-fragments with offset 0.
    setBe16(fragment, 6, 0x2000);
    const Bytes before = fragment;
    out = split(VnetHeader{}, fragment, &plan);
    // With a default-constructed vnet header the fragment is planned as Whole and comes out
    // unchanged.
    EXPECT_EQ(plan.outcome, SplitOutcome::Whole);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], before);
}

TEST(TunOffloadSplit, HeadersThatContradictTheVnetHeaderAreMalformed) {
    struct Case {
        const char* name;
        const char* vnet;
        const char* packet;
        std::size_t cut;  // bytes kept; 0 = all
    };
    const Case cases[] = {
        {"TCP segmentation of a UDP packet", kTcpVnet, kUdpSuper, 0},
        {"UDP segmentation of a TCP packet", kUdpVnet, kTcpSuper, 0},
        {"segment size 0", "01013400000014001000", kTcpSuper, 0},
        {"IPv6 TCP segmentation of IPv4", "01043400580014001000", kTcpSuper, 0},
        {"headers only", kTcpVnet, kTcpSuper, 52},
        {"cut inside the TCP header", kTcpVnet, kTcpSuper, 30},
        {"checksum position past the end", "0100000000001400ff00", kAck, 0},
        {"unknown segmentation", "01033400580014001000", kTcpSuper, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes packet = fromHex(c.packet);
        // A nonzero cut keeps only the first cut bytes, so a packet can end inside its headers.
        if (c.cut)
            packet.resize(c.cut);
        // Each contradiction makes the plan Malformed, and writeSegment then writes 0 bytes for
        // it.
        const SplitPlan plan = planSplit(vnet(c.vnet), packet);
        EXPECT_EQ(plan.outcome, SplitOutcome::Malformed);
        Bytes out(2000);
        EXPECT_EQ(writeSegment(plan, packet, 0, out), 0u);
    }

    // The same for IPv6, where the headers are built here.
    const Bytes tcpSuper = ipv6TcpSuper();
    Bytes withHopByHop = tcpSuper;
    withHopByHop[6] = 0;  // an extension header first: not cut here
    struct Ipv6Case {
        const char* name;
        VnetHeader header;
        Bytes packet;
    };
    const Ipv6Case ipv6Cases[] = {
        {"IPv4 TCP segmentation of IPv6", ipv6Vnet(VnetHeader::kGsoTcp4, 72, 88, 16),
         ipv6TcpSuper()},
        {"TCP segmentation of IPv6 UDP", ipv6Vnet(VnetHeader::kGsoTcp6, 48, 100, 6),
         ipv6UdpSuper()},
        {"extension header", ipv6Vnet(VnetHeader::kGsoTcp6, 72, 88, 16), withHopByHop},
        {"shorter than its IPv6 header", ipv6Vnet(VnetHeader::kGsoTcp6, 72, 88, 16),
         Bytes(tcpSuper.begin(), tcpSuper.begin() + 30)},
    };
    for (const Ipv6Case& c : ipv6Cases) {
        SCOPED_TRACE(c.name);
        const SplitPlan plan = planSplit(c.header, c.packet);
        EXPECT_EQ(plan.outcome, SplitOutcome::Malformed);
        Bytes out(2000);
        EXPECT_EQ(writeSegment(plan, c.packet, 0, out), 0u);
    }
}

// --- joining ------------------------------------------------------------------

struct Joined {
    Bytes packet;
    VnetHeader header;
};
// Copies the coalescer's span into owned bytes, together with the vnet header finish writes.
Joined finish(TcpCoalescer& coalescer) {
    Joined joined;
    const auto span = coalescer.finish(joined.header);
    joined.packet.assign(span.begin(), span.end());
    return joined;
}
// Writes the header in its 10-byte form so it compares with the kernel's bytes.
Bytes serialized(const VnetHeader& header) {
    Bytes bytes(VnetHeader::kSize);
    header.serialize(std::span<std::uint8_t, VnetHeader::kSize>(bytes.data(), 10));
    return bytes;
}

TEST(TunOffloadCoalesce, CutPacketsJoinBackIntoTheKernelsOwnSuperPacket) {
    const Bytes super = fromHex(kTcpSuper);
    const auto segments = split(vnet(kTcpVnet), super);
    ASSERT_EQ(segments.size(), 3u);
    TcpCoalescer coalescer;
    // Each cut packet extends the run in order.
    for (const Bytes& s : segments) EXPECT_EQ(coalescer.add(s), CoalesceOutcome::Appended);
    EXPECT_EQ(coalescer.segments(), 3u);
    const Joined joined = finish(coalescer);
    // Byte for byte what the kernel wrote, vnet header and checksum field included.
    EXPECT_EQ(joined.packet, super);
    EXPECT_EQ(serialized(joined.header), fromHex(kTcpVnet));
    // finish leaves the coalescer empty for the next run.
    EXPECT_TRUE(coalescer.empty());

    // A lone segment goes as it came, with no segmentation asked of the kernel.
    EXPECT_EQ(coalescer.add(segments[0]), CoalesceOutcome::Appended);
    const Joined lone = finish(coalescer);
    EXPECT_EQ(lone.packet, segments[0]);
    EXPECT_EQ(lone.header.gsoType, VnetHeader::kGsoNone);
    EXPECT_EQ(lone.header.flags, 0);
}

TEST(TunOffloadCoalesce, Ipv6SegmentsJoinBackAndOthersPassUntouched) {
    const Bytes super = ipv6TcpSuper();
    const VnetHeader header = ipv6Vnet(VnetHeader::kGsoTcp6, 72, 88, 16);
    const auto segments = split(header, super);
    ASSERT_EQ(segments.size(), 3u);
    TcpCoalescer coalescer;
    for (const Bytes& s : segments) EXPECT_EQ(coalescer.add(s), CoalesceOutcome::Appended);
    const Joined joined = finish(coalescer);
    EXPECT_EQ(joined.packet, super);
    EXPECT_EQ(serialized(joined.header), serialized(header));

    // An IPv6 packet of another flow, one with an extension header and a UDP
    // one are refused; each goes to the tun by itself, as it came.
    Bytes otherFlow = segments[1];
    otherFlow[39] ^= 1;  // another destination
    // The TCP checksum is zeroed and recomputed over the new pseudo-header, so the packet is valid
    // and differs from the run only in its flow.
    setBe16(otherFlow, 56, 0);
    setBe16(
        otherFlow, 56,
        static_cast<std::uint16_t>(~rfc1071(otherFlow, 40, otherFlow.size(), pseudo(otherFlow))));
    Bytes extension = segments[0];
    extension[6] = 0;
    const Bytes udp = split(ipv6Vnet(VnetHeader::kGsoUdpL4, 48, 100, 6), ipv6UdpSuper())[0];
    struct Case {
        const char* name;
        Bytes packet;
        CoalesceOutcome outcome;
    };
    const Case cases[] = {
        {"other destination", otherFlow, CoalesceOutcome::OtherFlow},
        {"extension header", extension, CoalesceOutcome::NotTcp},
        {"UDP", udp, CoalesceOutcome::NotTcp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The coalescer, empty after each finish, starts every case with segments[0]; after the
        // refusal, finish gives that segment back alone.
        ASSERT_EQ(coalescer.add(segments[0]), CoalesceOutcome::Appended);
        EXPECT_EQ(coalescer.add(c.packet), c.outcome);
        const Joined lone = finish(coalescer);
        EXPECT_EQ(lone.packet, segments[0]);
        EXPECT_EQ(lone.header.gsoType, VnetHeader::kGsoNone);
    }
}

TEST(TunOffloadCoalesce, EachRuleHasItsOwnOutcome) {
    const auto segments = split(vnet(kTcpVnet), fromHex(kTcpSuper));
    // Cutting the same super-packet at 44 bytes gives six packets, 250 = 5 × 44 + 30; halves[2]
    // begins 88 bytes into the payload and halves[3] 132.
    const auto halves = split(vnet("010134002c0014001000"), fromHex(kTcpSuper));  // 44 bytes each
    ASSERT_EQ(halves.size(), 6u);
    // Applies one edit and then refreshes both checksums, so the edit alone sets the case apart.
    auto changed = [](Bytes p, auto&& change) {
        change(p);
        refreshChecksums(p);
        return p;
    };
    const Bytes ack = split(vnet(kAckVnet), fromHex(kAck))[0];
    // Marked as a first fragment, with valid checksums.
    const Bytes fragment = changed(segments[0], [](Bytes& p) { setBe16(p, 6, 0x2000); });
    Bytes corrupt = segments[1];
    // The last payload bit flips without a checksum refresh, so the TCP sum fails.
    corrupt.back() ^= 1;
    Bytes badIpHeader = segments[1];
    badIpHeader[8] ^= 1;  // TTL changed, IP checksum not
    // Byte 23 is the low byte of the TCP destination port, byte 47 lies in the TCP options that
    // carry the timestamps, and byte 31 is the low byte of the acknowledgement number.
    const Bytes otherPort = changed(segments[1], [](Bytes& p) { p[23] ^= 1; });
    const Bytes otherTimestamp = changed(segments[1], [](Bytes& p) { p[47] ^= 1; });
    const Bytes otherAck = changed(segments[1], [](Bytes& p) { p[31] ^= 1; });
    // 0x02 adds SYN to the first packet's flags.
    const Bytes syn = changed(segments[0], [](Bytes& p) { p[33] |= 0x02; });
    const Bytes udp = split(vnet(kUdpVnet), fromHex(kUdpSuper))[0];
    // 44 bytes at +88, numbered as the second packet: a short one may end the run.
    const Bytes shortSecond =
        changed(halves[2], [&](Bytes& p) { setBe16(p, 4, be16(segments[1], 4)); });
    // 44 bytes at +44 then 88 bytes at +88: longer than the first.
    const Bytes longThird =
        changed(segments[1], [&](Bytes& p) { setBe16(p, 4, be16(halves[2], 4)); });

    struct Case {
        const char* name;
        std::vector<Bytes> start;  // appended first
        Bytes packet;
        CoalesceOutcome outcome;
    };
    // "gap in sequence" offers the third packet right after the first, and "after PSH" offers a
    // packet after one carrying PSH, which closes the run.
    const Case cases[] = {
        {"next segment", {segments[0]}, segments[1], CoalesceOutcome::Appended},
        {"short segment ends a run", {segments[0]}, shortSecond, CoalesceOutcome::Appended},
        {"UDP", {}, udp, CoalesceOutcome::NotTcp},
        {"IPv4 fragment", {}, fragment, CoalesceOutcome::Fragment},
        {"bare acknowledgement", {}, ack, CoalesceOutcome::NoPayload},
        {"SYN", {}, syn, CoalesceOutcome::ControlFlags},
        {"corrupted payload", {segments[0]}, corrupt, CoalesceOutcome::BadChecksum},
        {"corrupted IP header", {}, badIpHeader, CoalesceOutcome::BadChecksum},
        {"other port", {segments[0]}, otherPort, CoalesceOutcome::OtherFlow},
        {"other timestamp", {segments[0]}, otherTimestamp, CoalesceOutcome::OtherFlow},
        {"gap in sequence", {segments[0]}, segments[2], CoalesceOutcome::NotNext},
        {"other acknowledgement", {segments[0]}, otherAck, CoalesceOutcome::NotNext},
        {"longer than the first", {halves[0], halves[1]}, longThird, CoalesceOutcome::SizeMismatch},
        {"after a short one", {segments[0], shortSecond}, halves[3], CoalesceOutcome::SizeMismatch},
        {"after PSH", {segments[2]}, segments[2], CoalesceOutcome::Closed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpCoalescer coalescer;
        for (const Bytes& p : c.start) ASSERT_EQ(coalescer.add(p), CoalesceOutcome::Appended);
        EXPECT_EQ(coalescer.add(c.packet), c.outcome);
        // A refused packet leaves the buffer as it was.
        EXPECT_EQ(coalescer.segments(),
                  c.start.size() + (c.outcome == CoalesceOutcome::Appended ? 1 : 0));
        // Whatever was gathered is finished and cut again: the count must match what was appended,
        // with valid checksums on each packet.
        if (!coalescer.empty()) {
            const Joined joined = finish(coalescer);
            const auto again = split(joined.header, joined.packet);
            ASSERT_EQ(again.size(),
                      c.start.size() + (c.outcome == CoalesceOutcome::Appended ? 1 : 0));
            for (const Bytes& p : again) {
                EXPECT_TRUE(ipv4HeaderChecksumOk(p));
                EXPECT_TRUE(transportChecksumOk(p));
            }
        }
    }
}

TEST(TunOffloadCoalesce, StopsBelowTheLargestIpPacket) {
    const Bytes first = split(vnet(kTcpVnet), fromHex(kTcpSuper))[0];
    TcpCoalescer coalescer;
    std::size_t appended = 0;
    CoalesceOutcome outcome = CoalesceOutcome::Appended;
    // Copies of the first packet, each 88 bytes further in sequence and one further in IPv4 id,
    // are added until one is refused, with at most 1000 tries.
    for (std::uint32_t i = 0; i < 1000 && outcome == CoalesceOutcome::Appended; ++i) {
        Bytes p = first;
        setBe32(p, 24, be32(first, 24) + 88 * i);
        setBe16(p, 4, static_cast<std::uint16_t>(be16(first, 4) + i));
        refreshChecksums(p);
        outcome = coalescer.add(p);
        appended += outcome == CoalesceOutcome::Appended;
    }
    EXPECT_EQ(outcome, CoalesceOutcome::Full);
    // One set of 52 header bytes plus 88 bytes per segment must stay within kMaxPacket, so the
    // count is (kMaxPacket - 52) / 88 rounded down.
    EXPECT_EQ(appended, (TcpCoalescer::kMaxPacket - 52) / 88);
    const Joined joined = finish(coalescer);
    EXPECT_LE(joined.packet.size(), TcpCoalescer::kMaxPacket);
    // The joined packet cuts back into as many packets as were appended.
    EXPECT_EQ(split(joined.header, joined.packet).size(), appended);
}

}  // namespace
}  // namespace mirel
