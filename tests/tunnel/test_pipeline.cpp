/*
 * Tests the whole device end to end, through an in-memory tun and a UDP server socket: the
 * bring-up exchange of online, challenge and ok messages, the send path from tun to sealed
 * datagram, the receive path from datagram to tun or host, the drop counters, packet order under
 * load, rate-limited logging and closing. The fixture builds a fresh device with one peer for
 * every test, and most tests call goOnline() before they start. expectIdlePools() waits until
 * every buffer and element is back in its pool, so that counters are read only after a packet has
 * passed every stage.
 */
#include <gtest/gtest.h>

#include <thread>

#include "mirel/base/logger.h"
#include "tests/tunnel/tunnel_fixture.h"

namespace mirel::test {
namespace {

// Each test gets a new server socket, host recorder, tun and device, so no counter or pool state
// carries over from one test to the next.
class PipelineTest : public ::testing::Test {
  protected:
    void SetUp() override { build(); }

    void build(int mtu = 1340) {
        auto tun = std::make_unique<MemoryTun>(mtu);
        tun_ = tun.get();
        DeviceSettings settings;
        settings.onlineInterval = std::chrono::milliseconds(100);
        settings.workers = 3;
        device_ = wgDevice::newDevice(std::move(tun), testTunnelInfo(), &host_, settings);
        std::string error;
        peer_ = device_->NewPeer(testTunnelInfo().TunnelKeys, error);
        ASSERT_NE(peer_, nullptr) << error;
        peer_->setEndpoint(server_.endpoint());
        const std::uint8_t ten[4] = {10, 0, 0, 0};
        device_->allowedIps().Insert(ten, 8, peer_);
        // Port 0 lets the system pick a free port. The assertions that follow require port() to be
        // non-zero once the device is up.
        ASSERT_FALSE(device_->setListenPort(0));
        device_->Up();
        ASSERT_TRUE(device_->isUp());
        ASSERT_NE(device_->port(), 0);
    }

    // Waits for an online message, so the device is known to be sending them, then answers with a
    // 20-byte ok that is zero after its type byte. The device must report online within 5 s.
    void goOnline() {
        ASSERT_FALSE(server_.receiveType(msgTypeOnline).empty());
        const std::uint8_t ok[20] = {msgTypeOk};
        server_.sendTo(device_->port(), ok);
        ASSERT_TRUE(device_->waitOnline(std::chrono::seconds(5)));
    }

    // The counts are polled with eventually(), because workers give elements back asynchronously.
    // On failure the three counts are printed in the order buffers, inbound, outbound.
    void expectIdlePools() {
        EXPECT_TRUE(eventually([&] {
            return device_->freeBuffers() == device_->poolSize() &&
                   device_->freeInboundElements() == device_->poolSize() &&
                   device_->freeOutboundElements() == device_->poolSize();
        })) << device_->freeBuffers()
            << " " << device_->freeInboundElements() << " " << device_->freeOutboundElements();
    }

    ServerSocket server_;
    RecordingHost host_;
    MemoryTun* tun_ = nullptr;
    std::shared_ptr<wgDevice> device_;
    peerStruct* peer_ = nullptr;
};

// The online message is checked only for its length and two fixed bytes. Since the online loop
// only stops at an ok, a second online message must arrive before any ok has been sent.
TEST_F(PipelineTest, BringUpOnlineChallengeAndOkOnce) {
    const auto online = server_.receiveType(msgTypeOnline);
    ASSERT_EQ(online.size(), 20u);
    EXPECT_EQ(online[1], 0x12);
    EXPECT_EQ(online[3], 0x56);
    // The online loop repeats until the first ok.
    EXPECT_FALSE(server_.receiveType(msgTypeOnline).empty());

    // The challenge is exactly 31 bytes long, the shortest length that gets an answer. The whole
    // 47-byte ack is compared with buildChallengeAck over the tunnel id, the challenge key and an
    // 11-byte body whose byte 4 is the 7 placed at challenge offset 24.
    std::vector<std::uint8_t> challenge(31, 0);
    challenge[0] = 0x63;  // protocol bits are ignored
    challenge[24] = 7;
    server_.sendTo(device_->port(), challenge);
    const auto ack = server_.receiveType(msgTypeChallengeAck);
    ASSERT_EQ(ack.size(), 47u);
    EXPECT_EQ(ack[24], 8);
    const std::array<std::uint8_t, 11> body = {0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0};
    const auto expected = buildChallengeAck(kTunnelId, body, kChallengeKey);
    EXPECT_TRUE(std::equal(ack.begin(), ack.end(), expected.begin()));

    // A challenge shorter than 31 bytes is dropped, not answered.
    const auto before = device_->statistics().ReceiveDrop.WrongPacketCount;
    server_.sendTo(device_->port(), std::vector<std::uint8_t>(25, 3));
    EXPECT_TRUE(eventually(
        [&] { return device_->statistics().ReceiveDrop.WrongPacketCount == before + 1; }));

    // Two oks are sent, yet the host's online callback must fire only once. ReceiveCount reaches
    // 4: the full challenge, the short challenge and both oks.
    const std::uint8_t ok[20] = {0x45};
    server_.sendTo(device_->port(), ok);
    server_.sendTo(device_->port(), ok);
    ASSERT_TRUE(device_->waitOnline(std::chrono::seconds(5)));
    EXPECT_TRUE(eventually([&] { return device_->statistics().ReceiveCount == 4; }));
    std::lock_guard lock(host_.mutex);
    EXPECT_EQ(host_.onlineCalls, 1);
}

// Packets injected before the device is online are all dropped. Each drop has to give its buffer
// and element back, or the pools would not refill.
TEST_F(PipelineTest, NotOnlineDropsKeepPoolsFull) {
    for (int i = 0; i < 2000; ++i) tun_->inject(ipv4Packet(60, "10.0.0.2", "10.1.2.3"));
    EXPECT_TRUE(eventually([&] { return device_->statistics().SendDrop.NotOnlineCount == 2000; }));
    expectIdlePools();
}

// The same 84-byte packet is injected twice. Each copy must carry its own counter, which also
// picks the nonce used to open it.
TEST_F(PipelineTest, SealsPaddedPacketWithUniqueCounters) {
    goOnline();
    const auto packet = ipv4Packet(84, "10.0.0.2", "10.1.2.3", 0xaa);
    tun_->inject(packet);
    tun_->inject(packet);
    const auto first = server_.receiveType(msgTypeData);
    const auto second = server_.receiveType(msgTypeData);
    // A sealed datagram has a 36-byte header in front of the encrypted part. That part holds the
    // 84-byte packet, zero padding up to 96 bytes, and the rest of the 148 bytes.
    ASSERT_EQ(first.size(), 148u);
    ASSERT_EQ(second.size(), 148u);
    EXPECT_EQ(first[20], 4);
    EXPECT_EQ(first[24], 1);
    EXPECT_EQ(first[25], 0x12);
    EXPECT_NE(readDataCounter(first), readDataCounter(second));
    // The datagram is opened in place on a copy, so `first` keeps its sealed bytes.
    auto copy = first;
    ChaChaContext ctx;
    ASSERT_TRUE(ctx.open(*TunnelKey::fromString(kKeyOne), nonceForCounter(readDataCounter(first)),
                         copy.data() + 36, copy.size() - 36));
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), copy.begin() + 36));
    EXPECT_TRUE(
        std::all_of(copy.begin() + 36 + 84, copy.begin() + 36 + 96, [](auto b) { return b == 0; }));
    // The sender counts its bytes after the send returns: the peer may read them first.
    EXPECT_TRUE(eventually([&] { return device_->statistics().txBytes >= 20 + 148 + 148; }))
        << device_->statistics().txBytes;
}

// Of the five packets injected, four are counted as drops, two as wrong packets and two as having
// no peer. The largest allowed packet is sent and fills a datagram of kMessageBufferSize bytes.
TEST_F(PipelineTest, SendSideDropKinds) {
    goOnline();
    tun_->inject(std::vector<std::uint8_t>(kMaxPacketSize + 1, 0x45));
    tun_->inject(std::vector<std::uint8_t>(10, 0x45));                 // short IPv4 header
    tun_->inject(ipv4Packet(60, "10.0.0.2", "192.168.1.1"));           // no route
    tun_->inject(std::vector<std::uint8_t>(60, 0x75));                 // unknown version
    tun_->inject(ipv4Packet(kMaxPacketSize, "10.0.0.2", "10.9.9.9"));  // largest allowed
    EXPECT_TRUE(eventually([&] {
        const auto s = device_->statistics();
        return s.SendDrop.WrongPacketCount == 2 && s.SendDrop.PeerNotExistCount == 2;
    }));
    const auto big = server_.receiveType(msgTypeData);
    EXPECT_EQ(big.size(), kMessageBufferSize);
    expectIdlePools();
}

// One datagram sent to the device, together with the drop counter it must raise and the number of
// packets it must add to the tun.
struct ReceiveCase {
    const char* name;
    std::vector<std::uint8_t> datagram;
    int kind;             // -1: no drop counter
    std::size_t written;  // packets expected on the tun
};

// The kind values are compared with the positions in the deltas array of ReceiveDropKindsByCase,
// so WrongPacket and DecryptFail must match those positions.
std::vector<ReceiveCase> receiveCases() {
    std::vector<ReceiveCase> cases;
    // Every data case is sealed with counter 5. By default it uses key slot 1 and kKeyOne, which
    // are the keys the peer holds.
    auto data = [](std::vector<std::uint8_t> packet, std::uint8_t slot = 1,
                   const std::string& key = kKeyOne) { return sealData(packet, slot, key, 5); };
    cases.push_back({"short datagram", std::vector<std::uint8_t>(19, 8), WrongPacket, 0});
    for (std::uint8_t type : {0, 1, 2, 4, 6, 7, 9, 31}) {
        std::vector<std::uint8_t> d(40, 0);
        d[0] = type;
        cases.push_back({"unknown type", d, WrongPacket, 0});
    }
    // Sealing an empty packet gives 52 bytes, so removing the last byte leaves a datagram one byte
    // below the data minimum.
    auto small = data({});
    small.pop_back();
    cases.push_back({"51-byte data", small, WrongPacket, 0});
    auto inner = data(ipv4Packet(40, "10.0.0.9", "10.0.0.2"));
    // Byte 20 of a data datagram is 4 for the IPv4 packets sent here. Setting it to 5 must be
    // rejected before any decryption is tried.
    inner[20] = 5;
    cases.push_back({"inner type 5", inner, WrongPacket, 0});
    cases.push_back(
        {"empty key slot", data(ipv4Packet(40, "10.0.0.9", "10.0.0.2"), 9), DecryptFail, 0});
    cases.push_back({"wrong key",
                     data(ipv4Packet(40, "10.0.0.9", "10.0.0.2"), 1, std::string(32, 'x')),
                     DecryptFail, 0});
    auto tag = data(ipv4Packet(40, "10.0.0.9", "10.0.0.2"));
    tag.back() ^= 1;
    cases.push_back({"corrupted tag", tag, DecryptFail, 0});
    cases.push_back({"empty plaintext", data({}), WrongPacket, 0});
    // Byte 3 is the low byte of the IPv4 total length. A value of 70 claims more than the 64 bytes
    // present, and 19 claims less than the 20-byte header.
    auto p70 = ipv4Packet(64, "10.0.0.9", "10.0.0.2");
    p70[3] = 70;
    cases.push_back({"length beyond packet", data(p70), WrongPacket, 0});
    auto p19 = ipv4Packet(64, "10.0.0.9", "10.0.0.2");
    p19[3] = 19;
    cases.push_back({"length under header", data(p19), WrongPacket, 0});
    cases.push_back({"short ipv4", data(std::vector<std::uint8_t>(19, 0x45)), WrongPacket, 0});
    cases.push_back(
        {"disallowed source", data(ipv4Packet(40, "8.8.8.8", "10.0.0.2")), WrongPacket, 0});
    // A short IPv6 packet is dropped without raising any drop counter.
    cases.push_back({"short ipv6 (not counted)", data(std::vector<std::uint8_t>(30, 0x60)), -1, 0});
    cases.push_back({"unknown version", data(std::vector<std::uint8_t>(40, 0x75)), WrongPacket, 0});
    // The 64-byte packet states a length of 60. It is written to the tun cut down to 60 bytes,
    // which the test checks after the loop.
    auto p60 = ipv4Packet(64, "10.0.0.9", "10.0.0.2");
    p60[3] = 60;
    cases.push_back({"valid, padding cut", data(p60), -1, 1});
    return cases;
}

// Cases run in order on one device. Each one waits for its datagram to be received and for the
// pools to refill, then checks that exactly the expected counter moved by one and that the tun
// grew by the expected count.
TEST_F(PipelineTest, ReceiveDropKindsByCase) {
    goOnline();
    std::size_t writtenSoFar = 0;
    for (const auto& c : receiveCases()) {
        SCOPED_TRACE(c.name);
        const auto before = device_->statistics();
        server_.sendTo(device_->port(), c.datagram);
        ASSERT_TRUE(eventually(
            [&] { return device_->statistics().ReceiveCount == before.ReceiveCount + 1; }));
        // Let the packet pass every stage before reading the counters.
        expectIdlePools();
        const auto after = device_->statistics();
        const std::int64_t deltas[6] = {
            after.ReceiveDrop.NotOnlineCount - before.ReceiveDrop.NotOnlineCount,
            after.ReceiveDrop.WrongPacketCount - before.ReceiveDrop.WrongPacketCount,
            after.ReceiveDrop.QueueFullCount - before.ReceiveDrop.QueueFullCount,
            after.ReceiveDrop.PeerNotExistCount - before.ReceiveDrop.PeerNotExistCount,
            after.ReceiveDrop.DecryptFailCount - before.ReceiveDrop.DecryptFailCount,
            after.ReceiveDrop.WriteTunFailCount - before.ReceiveDrop.WriteTunFailCount};
        for (int kind = 0; kind < 6; ++kind)
            EXPECT_EQ(deltas[kind], kind == c.kind ? 1 : 0) << "kind " << kind;
        writtenSoFar += c.written;
        EXPECT_EQ(tun_->written().size(), writtenSoFar);
    }
    const auto written = tun_->written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].size(), 60u);
}

// The data datagram and the ok come from a socket that is not the server's endpoint. Both count as
// having no peer, and nothing reaches the tun.
TEST_F(PipelineTest, ForeignSourceIsDroppedAndCounted) {
    goOnline();
    ServerSocket stranger;
    const std::uint8_t ok[20] = {msgTypeOk};
    stranger.sendTo(device_->port(),
                    sealData(ipv4Packet(40, "10.0.0.9", "10.0.0.2"), 1, kKeyOne, 1));
    stranger.sendTo(device_->port(), ok);
    EXPECT_TRUE(
        eventually([&] { return device_->statistics().ReceiveDrop.PeerNotExistCount == 2; }));
    EXPECT_TRUE(tun_->written().empty());
}

// Datagrams from the server's address (possibly spoofed) that are not data: each
// kind writes at most a few lines a second, and an authentication failure says
// length, counter and key slot instead of dumping the datagram.
TEST_F(PipelineTest, BringUpAndAuthenticationLinesAreRateLimited) {
    // Debug level makes the bring-up and authentication lines print. receiveDatagramForTest hands
    // datagrams straight to the receive side, as if they had come from the server's endpoint.
    goOnline();
    initLogger(LogDebug);
    ::testing::internal::CaptureStdout();
    std::vector<std::uint8_t> challenge(1400, 0x5a);
    challenge[0] = msgTypeChallenge;
    const std::vector<std::uint8_t> ok(20, 0);
    std::vector<std::uint8_t> okMessage = ok;
    okMessage[0] = msgTypeOk;
    constexpr int kFlood = 300;
    for (int i = 0; i < kFlood; ++i) {
        device_->receiveDatagramForTest(challenge, server_.endpoint());
        device_->receiveDatagramForTest(okMessage, server_.endpoint());
    }
    // The counter 0x0102030405 must appear in decimal in the failure line, next to the datagram's
    // length and key slot 1.
    auto forged = sealData(ipv4Packet(40, "10.0.0.9", "10.0.0.2"), 1, kKeyOne, 0x0102030405);
    forged.back() ^= 1;  // the tag no longer matches
    for (int i = 0; i < kFlood; ++i) device_->receiveDatagramForTest(forged, server_.endpoint());
    EXPECT_TRUE(
        eventually([&] { return device_->statistics().ReceiveDrop.DecryptFailCount == kFlood; }));
    const std::string out = ::testing::internal::GetCapturedStdout();

    // Splits the captured output on newlines and keeps each line that contains `text`. A final
    // line without a newline is kept as well.
    auto linesWith = [&](const std::string& text) {
        std::vector<std::string> found;
        std::size_t start = 0;
        while (start < out.size()) {
            auto end = out.find('\n', start);
            if (end == std::string::npos)
                end = out.size();
            const std::string line = out.substr(start, end - start);
            if (line.find(text) != std::string::npos)
                found.push_back(line);
            start = end + 1;
        }
        return found;
    };
    // The limiter lets 10 a second through; the flood takes well under 3 s.
    for (const char* kind : {"Receive challenge type", "Try to send challenge Ack",
                             "Receive ok type", "authentication failed"}) {
        const auto lines = linesWith(kind);
        EXPECT_GE(lines.size(), 1u) << kind;
        EXPECT_LE(lines.size(), 30u) << kind;
        // Lines are capped at 300 characters, so the 1400-byte challenge and the forged datagram
        // cannot have been dumped into them.
        for (const auto& line : lines) EXPECT_LT(line.size(), 300u) << line;
    }
    const auto failures = linesWith("authentication failed");
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(failures[0].find(": " + std::to_string(forged.size()) + ", " +
                               std::to_string(0x0102030405ull) + ", key slot 1"),
              std::string::npos)
        << failures[0];
}

TEST_F(PipelineTest, ProbeReplyBeatsDefaultRoute) {
    const std::uint8_t any[4] = {0, 0, 0, 0};
    device_->allowedIps().Insert(any, 0, peer_);
    goOnline();
    // In the 28-byte packet, bytes 24 and 25 give id 0x1234 and byte 27 gives sequence 3, and the
    // host records exactly these values.
    auto reply = ipv4Packet(28, "169.254.200.1", "169.254.201.201");
    reply[24] = 0x12;
    reply[25] = 0x34;
    reply[27] = 3;
    server_.sendTo(device_->port(), sealData(reply, 1, kKeyOne, 9));
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(host_.mutex);
        return host_.replies.size() == 1;
    }));
    std::lock_guard lock(host_.mutex);
    EXPECT_EQ(host_.replies[0].id, 0x1234);
    EXPECT_EQ(host_.replies[0].sequence, 3);
    EXPECT_TRUE(tun_->written().empty());
}

// A tun write that fails after a good decryption counts as a WriteTunFail drop.
TEST_F(PipelineTest, WriteFailureCountsWriteTunFail) {
    goOnline();
    tun_->failWrites(true);
    server_.sendTo(device_->port(),
                   sealData(ipv4Packet(40, "10.0.0.9", "10.0.0.2"), 1, kKeyOne, 2));
    EXPECT_TRUE(
        eventually([&] { return device_->statistics().ReceiveDrop.WriteTunFailCount == 1; }));
}

// Each packet carries its sequence number in bytes 20 and 21, just past the IPv4 header. Sizes
// cycle so that workers finish packets at different speeds. Each chunk of 200 is read back before
// the next one is injected.
TEST_F(PipelineTest, OrderKeptUnderLoadBothWays) {
    goOnline();
    constexpr int kChunks = 10, kPerChunk = 200;
    std::vector<std::uint16_t> seen;
    const auto key = *TunnelKey::fromString(kKeyOne);
    ChaChaContext ctx;
    for (int chunk = 0; chunk < kChunks; ++chunk) {
        for (int i = 0; i < kPerChunk; ++i) {
            auto p = ipv4Packet(200 + (i % 7) * 100, "10.0.0.2", "10.1.1.1");
            const int seq = chunk * kPerChunk + i;
            p[20] = static_cast<std::uint8_t>(seq >> 8);
            p[21] = static_cast<std::uint8_t>(seq);
            tun_->inject(p);
        }
        for (int i = 0; i < kPerChunk; ++i) {
            auto d = server_.receiveType(msgTypeData);
            ASSERT_FALSE(d.empty()) << "chunk " << chunk << " packet " << i;
            ASSERT_TRUE(
                ctx.open(key, nonceForCounter(readDataCounter(d)), d.data() + 36, d.size() - 36));
            // The inner packet starts at offset 36 of the opened datagram, so its sequence bytes
            // sit at 56 and 57.
            seen.push_back(static_cast<std::uint16_t>((d[36 + 20] << 8) | d[36 + 21]));
        }
    }
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);

    // On the way in, the data counter is the sequence number too. The test waits for each chunk to
    // reach the tun before sending the next.
    for (int chunk = 0; chunk < kChunks; ++chunk) {
        for (int i = 0; i < kPerChunk; ++i) {
            auto p = ipv4Packet(100 + (i % 9) * 130, "10.0.0.9", "10.0.0.2");
            const int seq = chunk * kPerChunk + i;
            p[20] = static_cast<std::uint8_t>(seq >> 8);
            p[21] = static_cast<std::uint8_t>(seq);
            server_.sendTo(device_->port(),
                           sealData(p, 1, kKeyOne, static_cast<std::uint64_t>(seq)));
        }
        ASSERT_TRUE(tun_->waitWritten(static_cast<std::size_t>((chunk + 1) * kPerChunk),
                                      std::chrono::seconds(10)));
    }
    const auto written = tun_->written();
    for (std::size_t i = 0; i < written.size(); ++i)
        ASSERT_EQ((written[i][20] << 8) | written[i][21], static_cast<int>(i));
    expectIdlePools();
    const auto s = device_->statistics();
    EXPECT_GE(s.SendCount, kChunks * kPerChunk);
    EXPECT_GE(s.rxBytes, kChunks * kPerChunk * 152);
}

// Small batches find the pipeline idle (then the reader or the receive task
// handles them by itself) or busy with a large one (then they must queue behind
// it): groups of 1 to 3 packets between groups of 64, with and without a pause,
// leave in the order they came in, both ways.
TEST_F(PipelineTest, OrderKeptWhenSmallBatchesMeetIdleAndBusyPipelines) {
    // Group sizes switch between 64 and one to three packets. Odd rounds pause 200 µs after each
    // group, so small groups find the pipeline either busy or idle.
    goOnline();
    const std::size_t groups[] = {1, 64, 2, 1, 64, 3, 64, 1, 1, 2, 64, 3};
    const auto key = *TunnelKey::fromString(kKeyOne);
    ChaChaContext ctx;
    int seq = 0;
    std::vector<std::uint16_t> seen;
    for (int round = 0; round < 4; ++round) {
        for (const std::size_t group : groups) {
            for (std::size_t i = 0; i < group; ++i, ++seq) {
                auto p = ipv4Packet(300, "10.0.0.2", "10.1.1.1");
                p[20] = static_cast<std::uint8_t>(seq >> 8);
                p[21] = static_cast<std::uint8_t>(seq);
                tun_->inject(p);
            }
            if (round % 2)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    // Reads until all 576 sent packets (four rounds of 144) have come back. Each one must decrypt
    // and carry the next sequence number.
    while (seen.size() < static_cast<std::size_t>(seq)) {
        auto d = server_.receiveType(msgTypeData);
        ASSERT_FALSE(d.empty()) << "packet " << seen.size();
        ASSERT_TRUE(
            ctx.open(key, nonceForCounter(readDataCounter(d)), d.data() + 36, d.size() - 36));
        seen.push_back(static_cast<std::uint16_t>((d[36 + 20] << 8) | d[36 + 21]));
    }
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);

    seq = 0;
    for (int round = 0; round < 4; ++round) {
        for (const std::size_t group : groups) {
            for (std::size_t i = 0; i < group; ++i, ++seq) {
                auto p = ipv4Packet(300, "10.0.0.9", "10.0.0.2");
                p[20] = static_cast<std::uint8_t>(seq >> 8);
                p[21] = static_cast<std::uint8_t>(seq);
                server_.sendTo(device_->port(),
                               sealData(p, 1, kKeyOne, static_cast<std::uint64_t>(seq)));
            }
            if (round % 2)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    // The same 576 packets are sent inward, and they must be written to the tun in sequence order.
    ASSERT_TRUE(tun_->waitWritten(static_cast<std::size_t>(seq), std::chrono::seconds(10)));
    const auto written = tun_->written();
    for (std::size_t i = 0; i < written.size(); ++i)
        ASSERT_EQ((written[i][20] << 8) | written[i][21], static_cast<int>(i));
    expectIdlePools();
}

// Close() is called while 300 packets may still be in flight. Its pool checks are immediate rather
// than polled, so every buffer and element must be back by the time Close returns.
TEST_F(PipelineTest, CloseIsFinalAndIdempotent) {
    goOnline();
    for (int i = 0; i < 300; ++i) tun_->inject(ipv4Packet(1000, "10.0.0.2", "10.1.1.1"));
    device_->Close();
    device_->Close();
    // Up() after Close() must not bring the device back, and new peers are refused with the error
    // "device closed".
    device_->Up();
    EXPECT_FALSE(device_->isUp());
    std::string error;
    EXPECT_EQ(device_->NewPeer(testTunnelInfo().TunnelKeys, error), nullptr);
    EXPECT_EQ(error, "device closed");
    EXPECT_FALSE(peer_->isRunning());
    EXPECT_EQ(device_->freeBuffers(), device_->poolSize());
    EXPECT_EQ(device_->freeOutboundElements(), device_->poolSize());
    EXPECT_EQ(device_->freeInboundElements(), device_->poolSize());
}

// A tun whose MTU query fails, or which reports 0, leaves the device at 1420. A default MemoryTun
// gives 1340.
TEST(DeviceTest, MtuFallbackAndFreshCounters) {
    for (bool fail : {true, false}) {
        auto tun = std::make_unique<MemoryTun>(fail ? 1340 : 0);
        tun->failMtu(fail);
        auto device = wgDevice::newDevice(std::move(tun), testTunnelInfo(), nullptr, {});
        EXPECT_EQ(device->mtu(), 1420);
    }
    auto device = wgDevice::newDevice(std::make_unique<MemoryTun>(), testTunnelInfo(), nullptr, {});
    EXPECT_EQ(device->mtu(), 1340);
    // After these two calls the report JSON must leave out rxBytes, show no value of 1, and list
    // SendDrop before ReceiveDrop.
    device->increaseSendDrop(7);
    device->increaseReceiveDrop(-1);
    const auto json = device->statistics().toReportJson();
    EXPECT_EQ(json.find("rxBytes"), std::string::npos);
    EXPECT_EQ(json.find(": 1"), std::string::npos);
    EXPECT_LT(json.find("\"SendDrop\""), json.find("\"ReceiveDrop\""));
    std::string error;
    peerStruct* peer = device->NewPeer(testTunnelInfo().TunnelKeys, error);
    // A peer built on an unbound device refuses to send with the error "no bind", and the refused
    // send is not counted.
    EXPECT_EQ(peer->SendBuffer(std::vector<std::uint8_t>(20)), "no bind");
    EXPECT_EQ(device->statistics().SendCount, 0);
    // Key refresh: an empty string keeps the slot, a new string replaces it.
    const TunnelKey* before = peer->keys().get(1);
    auto info = testTunnelInfo();
    info.TunnelKeys[1].clear();
    device->updateTunnelInfo(info);
    EXPECT_EQ(peer->keys().get(1), before);
    info.TunnelKeys[1] = std::string(32, 'n');
    device->updateTunnelInfo(info);
    EXPECT_NE(peer->keys().get(1), before);
}

}  // namespace
}  // namespace mirel::test
