// The access-server simulator on a real tun inside a network namespace: the
// kernel answers there, so what the simulator reads back from its tun and in
// which order it seals it is the kernel's, not a stand-in's.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "tests/support/netns.h"
#include "tests/tunnel/root_helpers.h"
#include "tests/tunnel/sim_run.h"

namespace mirel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTun = "assim1";
constexpr const char* kServerSide = "10.77.0.1";  // the simulator's tun
constexpr const char* kClientSide = "10.77.0.2";  // behind the client's tunnel

// The simulator and a connected client inside `ns`, the simulator's tun
// addressed as kServerSide/24.
std::unique_ptr<SimRun> startInside(const NetNamespace& ns, sim::AccessServerSim::Options options,
                                    bool vnetHeader = false) {
    std::unique_ptr<SimRun> run;
    ns.runInside([&] {
        UniqueFd tun = openTun(kTun, vnetHeader);
        ASSERT_TRUE(tun);
        ASSERT_TRUE(configureLink(kTun, kServerSide));
        options.tunFd = tun.release();
        run = std::make_unique<SimRun>(options);
    });
    if (run && !run->device->waitOnline(5s))
        run.reset();
    return run;
}

std::uint32_t readBig32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// The kernel answers a ping to the tun's own address inside the simulator's
// write; with the tun task held (never started) the replies can only leave
// through the receive task that wrote the requests, right after its write.
TEST(AccessServerSimTun, ReplyMadeInsideTheTunWriteLeavesThroughTheReceiveTask) {
    MIREL_REQUIRE_ROOT();
    NetNamespace ns;
    sim::AccessServerSim::Options options;
    options.tunTask = false;
    const auto run = startInside(ns, options);
    ASSERT_TRUE(run);
    constexpr int kPings = 20;
    for (int i = 0; i < kPings; ++i) {
        run->tun->inject(
            echoRequest(kClientSide, kServerSide, 0x4d49, static_cast<std::uint16_t>(i)));
        ASSERT_TRUE(run->tun->waitWritten(i + 1, 5s)) << "no reply to ping " << i;
    }
    const auto written = run->tun->written();
    for (int i = 0; i < kPings; ++i) {
        SCOPED_TRACE(i);
        ASSERT_GE(written[i].size(), 28u);
        EXPECT_EQ(written[i][9], 1);   // ICMP
        EXPECT_EQ(written[i][20], 0);  // echo reply
        EXPECT_EQ((written[i][26] << 8) | written[i][27], i);
    }
    EXPECT_GE(run->sim->counters().tunReadsByReceivers.load(), static_cast<std::uint64_t>(kPings));
    // (The kernel's own IPv6 chatter on the new link may come along; the client drops it.)
    EXPECT_GE(run->sim->counters().dataSent.load(), static_cast<std::uint64_t>(kPings));
}

// A long burst from behind the simulator's tun, read by the tun task, while
// the client's pings make the receive task read the tun too: every datagram
// arrives, in the order it was sent, with offloads off and on.
TEST(AccessServerSimTun, LongBurstArrivesInOrderWhileBothTasksReadTheTun) {
    MIREL_REQUIRE_ROOT();
    for (const bool vnetHeader : {false, true}) {
        SCOPED_TRACE(vnetHeader ? "offloads on" : "offloads off");
        NetNamespace ns;
        const auto run = startInside(ns, {}, vnetHeader);
        ASSERT_TRUE(run);
        ns.ip({"link", "set", kTun, "txqueuelen", "10000"});
        UniqueFd sender;
        ns.runInside([&] { sender.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)); });
        ASSERT_TRUE(sender);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9000);
        inet_pton(AF_INET, kClientSide, &to.sin_addr);

        constexpr std::uint32_t kRounds = 30, kPerRound = 100;
        std::uint32_t sent = 0;
        std::size_t pings = 0;
        std::vector<std::uint8_t> payload(1200);
        for (std::uint32_t round = 0; round < kRounds; ++round) {
            for (std::uint32_t k = 0; k < kPerRound; ++k, ++sent) {
                const std::uint32_t big = htonl(sent);
                std::memcpy(payload.data(), &big, sizeof big);
                const std::size_t size = 8 + (sent * 37) % (payload.size() - 8);
                ASSERT_EQ(::sendto(sender.get(), payload.data(), size, 0,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to),
                          static_cast<ssize_t>(size));
                if (k % 10 == 0) {
                    run->tun->inject(echoRequest(kClientSide, kServerSide, 0x4d49,
                                                 static_cast<std::uint16_t>(pings++)));
                }
            }
            ASSERT_TRUE(run->tun->waitWritten(sent + pings, 10s)) << "round " << round;
        }
        std::uint32_t next = 0;
        std::size_t replies = 0;
        for (const auto& packet : run->tun->written()) {
            ASSERT_GE(packet.size(), 28u);
            if (packet[9] == 1) {
                ++replies;
                continue;
            }
            ASSERT_EQ(packet[9], 17);
            ASSERT_EQ(readBig32(packet.data() + 28), next) << "out of order";
            ++next;
        }
        EXPECT_EQ(next, sent);
        EXPECT_EQ(replies, pings);
        RecordProperty(vnetHeader ? "tunReadsByReceiversOffloads" : "tunReadsByReceivers",
                       std::to_string(run->sim->counters().tunReadsByReceivers.load()));
    }
}

}  // namespace
}  // namespace mirel::test
