// The access-server simulator on a real tun inside a network namespace: the
// kernel answers there, so what the simulator reads back from its tun and in
// which order it seals it is the kernel's, not a stand-in's.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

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
// addressed as kServerSide/24, a tap between them noting the counters.
std::unique_ptr<SimRun> startInside(const NetNamespace& ns, sim::AccessServerSim::Options options,
                                    bool vnetHeader = false) {
    std::unique_ptr<SimRun> run;
    ns.runInside([&] {
        UniqueFd tun = openTun(kTun, vnetHeader);
        ASSERT_TRUE(tun);
        ASSERT_TRUE(configureLink(kTun, kServerSide));
        options.tunFd = tun.release();
        run = std::make_unique<SimRun>(options, true);
    });
    if (run && !run->device->waitOnline(5s))
        run.reset();
    return run;
}

std::uint32_t readBig32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// The first counter on the wire that is not above the one before it, if any.
std::optional<std::size_t> counterOutOfOrder(const std::vector<std::uint64_t>& counters) {
    for (std::size_t i = 1; i < counters.size(); ++i)
        if (counters[i] <= counters[i - 1])
            return i;
    return std::nullopt;
}

// Whether a tun here can take UDP super-packets (Linux 6.2 and later); without,
// the kernel cuts them before the tun and the simulator reads single packets.
bool tunTakesUdpSuperPackets(const NetNamespace& ns) {
    bool takes = false;
    ns.runInside([&] {
        const UniqueFd tun = openTun("assimprobe", true);
        constexpr unsigned kUdpSegmentation = 0x20 | 0x40;  // TUN_F_USO4 | TUN_F_USO6
        takes = tun && ::ioctl(tun.get(), TUNSETOFFLOAD, TUN_F_CSUM | kUdpSegmentation) == 0;
    });
    return takes;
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
    EXPECT_EQ(counterOutOfOrder(run->tap->serverCounters()), std::nullopt);
}

// A long burst from behind the simulator's tun, read by the tun task, while
// the client's pings make the receive task read the tun too and its in-band
// probes are reflected: every datagram arrives, in the order it was sent,
// every probe comes back, and the counters on the wire only grow;
// with offloads off and on, and with the sender's datagrams joined into UDP
// super-packets that the simulator cuts while its send task seals and sends.
TEST(AccessServerSimTun, LongBurstArrivesInOrderWhileBothTasksReadTheTun) {
    MIREL_REQUIRE_ROOT();
    struct Case {
        const char* name;
        bool vnetHeader;
        std::uint32_t perSend;  // datagrams one send joins (UDP_SEGMENT); needs the offloads
    };
    const Case cases[] = {
        {"offloads off", false, 1},
        {"offloads on", true, 1},
        {"offloads on, super-packets", true, 50},
    };
    constexpr std::size_t kSegment = 1200;  // bytes of each joined datagram but the last
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetNamespace ns;
        const auto run = startInside(ns, {}, c.vnetHeader);
        ASSERT_TRUE(run);
        ns.ip({"link", "set", kTun, "txqueuelen", "10000"});
        const std::uint8_t probeTarget[4] = {169, 254, 201, 201};
        run->device->allowedIps().Insert(probeTarget, 32, run->peer);
        UniqueFd sender;
        ns.runInside([&] { sender.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)); });
        ASSERT_TRUE(sender);
        if (c.perSend > 1) {
            const int segment = kSegment;
            ASSERT_EQ(::setsockopt(sender.get(), SOL_UDP, UDP_SEGMENT, &segment, sizeof segment),
                      0);
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9000);
        inet_pton(AF_INET, kClientSide, &to.sin_addr);

        constexpr std::uint32_t kRounds = 30, kPerRound = 100;
        std::uint32_t sent = 0;
        std::size_t pings = 0, probes = 0;
        std::vector<std::uint8_t> payload(c.perSend * kSegment);
        for (std::uint32_t round = 0; round < kRounds; ++round) {
            for (std::uint32_t k = 0; k < kPerRound;) {
                // Each datagram starts with its number; a lone one has a size
                // of its own, joined ones kSegment bytes but the last.
                const std::uint32_t count = std::min(c.perSend, kPerRound - k);
                std::size_t bytes = 0;
                for (std::uint32_t j = 0; j < count; ++j, ++sent, ++k) {
                    const std::uint32_t big = htonl(sent);
                    std::memcpy(payload.data() + bytes, &big, sizeof big);
                    bytes += j + 1 < count ? kSegment : 8 + (sent * 37) % (kSegment - 8);
                    if (k % 10 == 0) {
                        run->tun->inject(echoRequest(kClientSide, kServerSide, 0x4d49,
                                                     static_cast<std::uint16_t>(pings++)));
                    }
                    if (k % 25 == 0) {
                        // In-band probes are reflected after whatever the send
                        // tasks still hold.
                        auto probe = ipv4Packet(28, "169.254.200.1", "169.254.201.201");
                        probe[20] = 8;
                        probe[24] = 0x70;
                        probe[26] = static_cast<std::uint8_t>(probes >> 8);
                        probe[27] = static_cast<std::uint8_t>(probes++);
                        run->tun->inject(probe);
                    }
                }
                ASSERT_EQ(::sendto(sender.get(), payload.data(), bytes, 0,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to),
                          static_cast<ssize_t>(bytes));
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
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(run->host.mutex);
            return run->host.replies.size() == probes;
        })) << "probe replies lost";
        const auto counters = run->tap->serverCounters();
        EXPECT_GE(counters.size(), sent + pings);
        EXPECT_EQ(counterOutOfOrder(counters), std::nullopt);
        const std::uint64_t handedOver = run->sim->counters().batchesHandedOver.load();
        if (c.perSend > 1 && tunTakesUdpSuperPackets(ns)) {
            EXPECT_GT(handedOver, 0u) << "no send batch went through the send task";
        }
        RecordProperty(std::string(c.name) + ": tunReadsByReceivers",
                       std::to_string(run->sim->counters().tunReadsByReceivers.load()));
        RecordProperty(std::string(c.name) + ": batchesHandedOver", std::to_string(handedOver));
    }
}

}  // namespace
}  // namespace mirel::test
