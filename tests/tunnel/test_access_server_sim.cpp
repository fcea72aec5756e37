/*
 * Drives the tunnel pipeline against the access-server simulator over loopback UDP. SimRun
 * supplies a device, a fake tun, a peer and a health host; the tests inject packets on one side
 * and wait for them on the other. The first test checks that a client comes online, that packets
 * come back echoed and in order, and that an in-band probe sealed by hand reaches the health sink.
 * The second switches simulator faults and checks which receive-drop counter rises and whether
 * anything reaches the tun.
 */
#include <gtest/gtest.h>

#include "tests/tunnel/sim_run.h"

namespace mirel::test {
namespace {

TEST(AccessServerSim, PipelineOverLoopbackUdp) {
    SimRun run;
    ASSERT_TRUE(run.device->waitOnline(std::chrono::seconds(5)));
    EXPECT_EQ(run.sim->counters().goodAnswers.load(), 1u);
    ASSERT_TRUE(run.sim->client());
    EXPECT_EQ(run.sim->client()->Port, run.device->port());
    for (int i = 0; i < 100; ++i) {
        // Sizes run from 100 (i = 0) to 793 (i = 99), and the last byte carries i, so each written
        // packet can be matched to its injection.
        auto p = ipv4Packet(100 + i * 7, "10.0.0.2", "10.5.5.5", static_cast<std::uint8_t>(i));
        run.tun->inject(p);
    }
    ASSERT_TRUE(run.tun->waitWritten(100, std::chrono::seconds(10)));
    const auto written = run.tun->written();
    for (int i = 0; i < 100; ++i) {
        // Indexing written by i requires the 100 packets to come back in the order they were
        // injected.
        ASSERT_EQ(written[i].size(), static_cast<std::size_t>(100 + i * 7));
        EXPECT_EQ(written[i].back(), i);
        EXPECT_EQ(written[i][12], 10);  // echoed: source and destination swapped
        EXPECT_EQ(written[i][15], 5);
    }
    // An in-band probe is reflected and reaches the health sink.
    auto probe = ipv4Packet(28, "169.254.200.1", "169.254.201.201");
    probe[20] = 8;
    probe[24] = 0xbe;
    probe[25] = 0xef;
    probe[27] = 2;
    std::vector<std::uint8_t> message(80);
    // The 80-byte message carries the probe at offset 36, and 36 + 28 = 64 leaves exactly 16 bytes
    // for the tag that seal writes after the sealed bytes.
    writeDataHeader(message, kTunnelId, 1, *run.peer->nextCounter());
    std::copy(probe.begin(), probe.end(), message.begin() + 36);
    ChaChaContext ctx;
    // The nonce comes from the counter read back out of the header, so it matches whatever
    // nextCounter returned.
    ctx.seal(*run.peer->keys().get(1), nonceForCounter(readDataCounter(message)),
             message.data() + 36, 28);
    // The test treats an empty returned string as a successful send.
    EXPECT_EQ(run.peer->SendBuffer(message), "");
    // Bytes 24–25 and 27 of the probe must come back as id 0xbeef and sequence 2.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(run.host.mutex);
        return run.host.replies.size() == 1 && run.host.replies[0].id == 0xbeef &&
               run.host.replies[0].sequence == 2;
    }));
}

TEST(AccessServerSim, FaultSwitches) {
    {
        sim::Faults faults;
        faults.noOk = true;
        SimRun run(faults);
        EXPECT_FALSE(run.device->waitOnline(std::chrono::milliseconds(700)));
        EXPECT_GE(run.sim->counters().online.load(), 2u);  // the online loop keeps trying
    }
    {
        sim::Faults faults;
        faults.okDelay = std::chrono::milliseconds(300);
        SimRun run(faults);
        EXPECT_TRUE(run.device->waitOnline(std::chrono::seconds(5)));
    }
    struct Case {
        const char* name;
        sim::Faults faults;
        int kind;
    };
    std::vector<Case> cases;
    // kind indexes the counts array built below, so each constant must name a position in that
    // six-entry order.
    cases.push_back({"bad tag", {}, DecryptFail});
    cases.back().faults.badTag = true;
    cases.push_back({"empty slot", {}, DecryptFail});
    cases.back().faults.emptySlot = true;
    cases.push_back({"foreign source", {}, PeerNotExist});
    cases.back().faults.foreignSource = true;
    cases.push_back({"short and unknown", {}, WrongPacket});
    cases.back().faults.shortAndUnknown = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimRun run;
        ASSERT_TRUE(run.device->waitOnline(std::chrono::seconds(5)));
        // Faults are switched on only after the device is online, so the handshake itself runs
        // unfaulted.
        run.sim->setFaults(c.faults);
        ASSERT_TRUE(run.sim->sendPacket(ipv4Packet(60, "10.0.0.9", "10.0.0.2")));
        EXPECT_TRUE(eventually([&] {
            const auto s = run.device->statistics();
            const std::int64_t counts[6] = {
                s.ReceiveDrop.NotOnlineCount,   s.ReceiveDrop.WrongPacketCount,
                s.ReceiveDrop.QueueFullCount,   s.ReceiveDrop.PeerNotExistCount,
                s.ReceiveDrop.DecryptFailCount, s.ReceiveDrop.WriteTunFailCount};
            return counts[c.kind] >= 1;
        }));
        // Only the wrong-packet case expects the sent packet still to reach the tun; in every
        // other case nothing may be written.
        EXPECT_TRUE(c.kind == WrongPacket ? run.tun->waitWritten(1, std::chrono::seconds(5))
                                          : run.tun->written().empty());
    }
    {
        sim::Faults faults;
        faults.duplicates = true;
        SimRun run;
        ASSERT_TRUE(run.device->waitOnline(std::chrono::seconds(5)));
        run.sim->setFaults(faults);
        run.sim->sendPacket(ipv4Packet(60, "10.0.0.9", "10.0.0.2"));
        // A repeated counter is accepted: both copies arrive.
        EXPECT_TRUE(run.tun->waitWritten(2, std::chrono::seconds(5)));
    }
}

}  // namespace
}  // namespace mirel::test
