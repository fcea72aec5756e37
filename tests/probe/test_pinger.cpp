/*
 * Tests the pinger's ICMP echo handling without sending anything: buildRequest makes the bytes a
 * request would carry, markSent records a sequence as sent, and processPacket is fed copies of
 * those requests turned into replies. Together they check the request layout and checksum, which
 * replies count (only sent, not duplicate, carrying the pinger's own tracker), the statistics
 * derived from them, and the refusal of bad addresses and malformed messages. The statistics and
 * OnRecv callback reflect only replies processPacket accepted.
 */
#include "mirel/probe/pinger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace mirel {
namespace {

using namespace std::chrono_literals;

// Internet checksum: sums the message as big-endian 16-bit words, pads an odd last byte as a high
// byte, folds the carries back in and complements, so a message with a correct checksum field sums
// to 0.
std::uint16_t checksum(const std::vector<std::uint8_t>& data) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) sum += (data[i] << 8) | data[i + 1];
    if (data.size() % 2)
        sum += data.back() << 8;
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions that return void;
// a failed lookup returns a null pinger.
std::unique_ptr<Pinger> makePinger(const char* address = "127.0.0.1") {
    std::string error;
    auto pinger = newPinger(address, error);
    EXPECT_TRUE(pinger) << error;
    return pinger;
}

// The echo reply a peer sends back for `request` (an echo request as built by the pinger).
std::vector<std::uint8_t> replyTo(std::vector<std::uint8_t> request, std::uint8_t type = 0) {
    // Only the type byte changes; type 0 is an echo reply, and every other byte, the tracker
    // included, is the request's.
    request[0] = type;
    return request;
}

// The identifier stays within 0..32766 and the tracker is non-negative, whatever random values
// were drawn.
TEST(Pinger, DefaultsAndRandomIdentity) {
    auto pinger = makePinger();
    EXPECT_EQ(pinger->Interval, 1s);
    EXPECT_EQ(pinger->Timeout, 100000s);
    EXPECT_EQ(pinger->Count, -1);
    EXPECT_EQ(pinger->Size, 8);
    EXPECT_EQ(pinger->network, "udp");
    EXPECT_GE(pinger->id(), 0);
    EXPECT_LE(pinger->id(), 32766);
    EXPECT_GE(pinger->Tracker, 0);
    EXPECT_EQ(pinger->addr(), "127.0.0.1");
}

// The resolver reads a C string: an address with a NUL is refused whole
// rather than looked up as the text before the NUL.
TEST(Pinger, AddressWithANulIsRefusedNotCut) {
    using namespace std::string_literals;
    std::string error;
    // The whole text, NUL and all, appears in the error, so nothing was looked up under the
    // shortened name.
    EXPECT_FALSE(newPinger("localhost\0.example"s, error));
    EXPECT_EQ(error, "lookup localhost\0.example: the name holds a NUL"s);
    auto pinger = makePinger();
    EXPECT_EQ(pinger->SetAddr("localhost\0"s), "lookup localhost\0: the name holds a NUL"s);
}

TEST(Pinger, RequestLayout) {
    auto pinger = makePinger();
    pinger->Tracker = 0x0102030405060708;
    const auto when =
        std::chrono::system_clock::time_point(std::chrono::nanoseconds(0x1122334455667788));
    // The header is type 8, code 0, checksum in bytes 2-3, the identifier in bytes 4-5 and the
    // sequence big-endian in bytes 6-7; the data starts with the send time in nanoseconds,
    // big-endian, then the tracker.
    const auto request = pinger->buildRequest(0x0203, when);
    ASSERT_EQ(request.size(), 8u + 16u);  // default Size 8 still carries time and tracker
    EXPECT_EQ(request[0], 8);
    EXPECT_EQ(request[1], 0);
    EXPECT_EQ((request[4] << 8) | request[5], pinger->id());
    EXPECT_EQ(request[6], 0x02);
    EXPECT_EQ(request[7], 0x03);
    const std::vector<std::uint8_t> data(request.begin() + 8, request.end());
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x01,
                                               0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
    EXPECT_EQ(checksum(request), 0) << "checksum must make the message sum to zero";

    pinger->Size = 20;
    const auto padded = pinger->buildRequest(1, when);
    ASSERT_EQ(padded.size(), 8u + 20u);
    // Bytes beyond the 16 of time and tracker are filled with 0x01, so Size 20 adds four filler
    // bytes.
    for (std::size_t i = 24; i < padded.size(); ++i) EXPECT_EQ(padded[i], 0x01);
    EXPECT_EQ(checksum(padded), 0);

    auto v6 = makePinger("::1");
    // An IPv6 address makes the request an ICMPv6 echo request, type 128.
    EXPECT_EQ(v6->buildRequest(0, when)[0], 128);
}

TEST(Pinger, CountsEachSequenceOnceAndIgnoresForeignReplies) {
    auto pinger = makePinger();
    std::vector<PingerPacket> seen;
    pinger->OnRecv = [&](const PingerPacket& packet) { seen.push_back(packet); };
    const auto sent = std::chrono::system_clock::now();
    const auto request0 = pinger->buildRequest(0, sent);
    const auto request1 = pinger->buildRequest(1, sent);

    // A reply to a request that never went out is ignored.
    EXPECT_EQ(pinger->processPacket(replyTo(request0).data(), request0.size(), 64, sent + 5ms), "");
    EXPECT_EQ(pinger->statistics().PacketsRecv, 0);

    // markSent lets a reply for that sequence be counted and adds to PacketsSent.
    pinger->markSent(0);
    pinger->markSent(1);
    const auto reply0 = replyTo(request0);
    // The TTL passed in is reported unchanged in the packet handed to OnRecv.
    EXPECT_EQ(pinger->processPacket(reply0.data(), reply0.size(), 61, sent + 5ms), "");
    // The same reply again (a duplicate) does not count.
    EXPECT_EQ(pinger->processPacket(reply0.data(), reply0.size(), 61, sent + 6ms), "");
    // Another pinger's tracker does not count.
    auto foreign = replyTo(request1);
    // Index 23 is the last tracker byte (data starts at 8, the tracker at data byte 8), so one
    // flipped bit makes the tracker another pinger's.
    foreign[8 + 15] ^= 0x01;
    EXPECT_EQ(pinger->processPacket(foreign.data(), foreign.size(), 61, sent + 7ms), "");
    // An echo request (our own, looped back) is not a reply.
    EXPECT_EQ(pinger->processPacket(request1.data(), request1.size(), 61, sent + 7ms), "");

    auto stats = pinger->statistics();
    EXPECT_EQ(stats.PacketsSent, 2);
    EXPECT_EQ(stats.PacketsRecv, 1);
    // One of two sent sequences answered: (2 - 1) / 2 = 50%.
    EXPECT_DOUBLE_EQ(stats.PacketLoss, 50.0);
    ASSERT_EQ(stats.Rtts.size(), 1u);
    // The round trip is the receive time minus the send time carried in the reply: sent + 5 ms
    // gives 5 ms.
    EXPECT_EQ(stats.Rtts[0], 5ms);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Seq, 0);
    EXPECT_EQ(seen[0].Ttl, 61);
    // Nbytes is the whole message length, header included.
    EXPECT_EQ(seen[0].Nbytes, static_cast<int>(reply0.size()));

    const auto reply1 = replyTo(request1);
    EXPECT_EQ(pinger->processPacket(reply1.data(), reply1.size(), 61, sent + 9ms), "");
    EXPECT_EQ(pinger->statistics().PacketsRecv, 2);
}

TEST(Pinger, SequenceNumberWrapsWithoutLosingReplies) {
    auto pinger = makePinger();
    const auto sent = std::chrono::system_clock::now();
    // 65536 + 1 requests: the 16-bit sequence 0 is sent twice; each answer counts once.
    pinger->markSent(0);
    const auto reply = replyTo(pinger->buildRequest(0, sent));
    pinger->processPacket(reply.data(), reply.size(), 64, sent + 1ms);
    // 65536 is sequence 0 again in 16 bits, so the same reply counts once more and the repeat
    // after it is a duplicate.
    pinger->markSent(65536);
    pinger->processPacket(reply.data(), reply.size(), 64, sent + 1ms);
    pinger->processPacket(reply.data(), reply.size(), 64, sent + 1ms);
    EXPECT_EQ(pinger->statistics().PacketsRecv, 2);
}

TEST(Pinger, MalformedReplies) {
    auto pinger = makePinger();
    // Three bytes cannot hold the 8-byte ICMP header, so parsing fails with an error.
    const std::uint8_t tiny[3] = {0, 0, 0};
    EXPECT_NE(pinger->processPacket(tiny, sizeof tiny, 0, std::chrono::system_clock::now())
                  .find("error parsing icmp message"),
              std::string::npos);
    std::vector<std::uint8_t> short_data(8 + 10, 0);  // echo reply with 10 data bytes
    EXPECT_NE(pinger
                  ->processPacket(short_data.data(), short_data.size(), 0,
                                  std::chrono::system_clock::now())
                  .find("insufficient data received; got: 10"),
              std::string::npos);
    // Type 3 with a full-length body shows that the type check, not the length, decides.
    std::vector<std::uint8_t> unreachable(8 + 16, 0);
    unreachable[0] = 3;  // not an echo reply: ignored without error
    EXPECT_EQ(pinger->processPacket(unreachable.data(), unreachable.size(), 0,
                                    std::chrono::system_clock::now()),
              "");
    EXPECT_EQ(pinger->statistics().PacketsRecv, 0);
}

TEST(PingerStatistics, FiguresOfARun) {
    auto pinger = makePinger();
    // With nothing sent, every figure is zero rather than the result of dividing by zero.
    auto empty = pinger->statistics();
    EXPECT_EQ(empty.PacketsSent, 0);
    EXPECT_EQ(empty.PacketLoss, 0);
    EXPECT_EQ(empty.MinRtt, 0ns);
    EXPECT_EQ(empty.MaxRtt, 0ns);
    EXPECT_EQ(empty.AvgRtt, 0ns);
    EXPECT_EQ(empty.StdDevRtt, 0ns);
    EXPECT_EQ(empty.Addr, "127.0.0.1");
    EXPECT_EQ(empty.IPAddr, "127.0.0.1");

    const auto sent = std::chrono::system_clock::now();
    const std::vector<std::chrono::nanoseconds> rtts{10ns, 20ns, 31ns};
    // Four sequences sent, three answered: 1 of 4 lost gives 25%.
    for (int seq = 0; seq < 4; ++seq) pinger->markSent(seq);
    for (int seq = 0; seq < 3; ++seq) {
        const auto reply = replyTo(pinger->buildRequest(seq, sent));
        pinger->processPacket(reply.data(), reply.size(), 64, sent + rtts[seq]);
    }
    auto stats = pinger->statistics();
    EXPECT_EQ(stats.PacketsSent, 4);
    EXPECT_EQ(stats.PacketsRecv, 3);
    EXPECT_DOUBLE_EQ(stats.PacketLoss, 25.0);
    EXPECT_EQ(stats.Rtts, rtts);
    EXPECT_EQ(stats.MinRtt, 10ns);
    EXPECT_EQ(stats.MaxRtt, 31ns);
    EXPECT_EQ(stats.AvgRtt, 20ns);  // 61 / 3, integer mean
    // deviations -10, 0, 11: (100 + 0 + 121) / 3 = 73, sqrt 8.54 -> 8
    EXPECT_EQ(stats.StdDevRtt, 8ns);
}

TEST(Pinger, ResolutionErrors) {
    std::string error;
    EXPECT_FALSE(newPinger("", error));
    EXPECT_FALSE(error.empty());
    // A numeric zone after % is accepted; an empty zone and an octet of 256 are not.
    EXPECT_TRUE(IpAddr::parseNumeric("fe80::1%1"));
    EXPECT_FALSE(IpAddr::parseNumeric("10.0.0.256"));
    EXPECT_FALSE(IpAddr::parseNumeric("fe80::1%"));
}

TEST(Pinger, NetworkTables) {
    initIcmpNetworks();
    // Each family maps "ip" and "udp" to the network name used to open its socket.
    EXPECT_EQ(icmpNetworksV4().at("ip"), "ip4:icmp");
    EXPECT_EQ(icmpNetworksV4().at("udp"), "udp4");
    EXPECT_EQ(icmpNetworksV6().at("ip"), "ip6:ipv6-icmp");
    EXPECT_EQ(icmpNetworksV6().at("udp"), "udp6");
}

}  // namespace
}  // namespace mirel
