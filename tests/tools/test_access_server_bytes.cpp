// The access-server simulator seen from a raw UDP socket, with bytes written
// out by hand from the protocol: what it sends is exact, and a client datagram
// with a wrong header byte is counted and ignored rather than accepted.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mirel/base/unique_fd.h"
#include "tools/access_server_sim/access_server_sim.h"
#include "tools/access_server_sim/client_routes.h"
#include "tools/access_server_sim/server_wire.h"

namespace mirel::sim {
namespace {

std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

const std::string kFec(32, '0');
// The tunnel's values: id 0x123456, challenge key, one 32-byte key in slot 3.
const std::string kChallengeKey = "0123456789abcdef";
const std::string kDataKey = "0123456789abcdef0123456789abcdef";
// "a packet through the tunnel" sealed under kDataKey with counter 1 by an
// unrelated ChaCha20-Poly1305 implementation.
const std::string kSealedPayload =
    "50e5ab549cdd88caa2b4173d0867542ace43abe9acdb6148cd1484c51ced0cf7d03ca9958c75aeaac2587a";

bool waitFor(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class AccessServerBytes : public ::testing::Test {
  protected:
    void SetUp() override { start({}); }

    void start(std::optional<std::vector<std::string>> clientRoutes) {
        AccessServerSim::Options options;
        options.params.RouteEntries = std::move(clientRoutes);
        options.params.ZantivpnId = 0xab123456;  // only the low 24 bits go on the wire
        options.params.ZantivpnKey = kChallengeKey;
        options.params.TunnelKeys[3] = kDataKey;
        options.params.TunnelKeyIndex = 3;
        options.challengeCounter = 7;
        sim_ = std::make_unique<AccessServerSim>(options);
        socket_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(sim_->port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(socket_.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    }

    void send(const std::vector<std::uint8_t>& datagram) {
        ASSERT_EQ(::send(socket_.get(), datagram.data(), datagram.size(), 0),
                  static_cast<ssize_t>(datagram.size()));
    }

    // The next datagram from the simulator; empty after `silence` without one.
    std::vector<std::uint8_t> receive(int silence = 2000) {
        pollfd fd{socket_.get(), POLLIN, 0};
        if (::poll(&fd, 1, silence) != 1)
            return {};
        std::vector<std::uint8_t> buffer(2048);
        const ssize_t n = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
        buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return buffer;
    }

    // Online, challenge, answer, ok: the exchange with the exact bytes.
    void bringUp() {
        send(fromHex("02123456" + kFec));
        EXPECT_EQ(receive(), fromHex("03123456" + kFec + "5a00000007191a1b1c1d1e"));
        send(fromHex("04123456" + kFec + "5a00000008191a1b1c1d1e" +
                     "55326ff4e6345cb169f1d393aaae007a"));
        EXPECT_EQ(receive(), fromHex("05123456" + kFec));
        EXPECT_EQ(sim_->counters().goodAnswers.load(), 1u);
    }

    std::unique_ptr<AccessServerSim> sim_;
    UniqueFd socket_;
};

TEST_F(AccessServerBytes, BringUpAndDataMatchTheProtocolBytes) {
    bringUp();
    // A data message from the client: opened with the nonce from counter 1 and,
    // without a tun, echoed back sealed under the same slot. The simulator's
    // own counter starts at 1, so the echo is the very same datagram.
    const auto data =
        fromHex("08123456" + kFec + "04000000" + "03123456" + "0000000000000001" + kSealedPayload);
    send(data);
    EXPECT_EQ(receive(), data);
    EXPECT_EQ(sim_->counters().dataOpened.load(), 1u);
    EXPECT_EQ(sim_->counters().malformed.load(), 0u);
}

TEST_F(AccessServerBytes, WrongHeaderBytesAreCountedAndIgnored) {
    struct Case {
        const char* name;
        std::string hex;
    } onlineCases[] = {
        {"other tunnel id", "02123457" + kFec},
        {"protocol bits set", "22123456" + kFec},
        {"fec byte set", "02123456" + std::string(30, '0') + "01"},
        {"one byte long", "02123456" + kFec + "00"},
    };
    std::uint64_t malformed = 0;
    for (const auto& c : onlineCases) {
        SCOPED_TRACE(c.name);
        send(fromHex(c.hex));
        ++malformed;
        EXPECT_TRUE(waitFor([&] { return sim_->counters().malformed.load() == malformed; }));
    }
    EXPECT_EQ(sim_->counters().online.load(), 0u);
    EXPECT_EQ(sim_->counters().challengesSent.load(), 0u);

    bringUp();
    const Case dataCases[] = {
        {"outer id", "08123457" + kFec + "04000000" + "03123456" + "0000000000000001"},
        {"inner type", "08123456" + kFec + "05000000" + "03123456" + "0000000000000001"},
        {"inner id", "08123456" + kFec + "04000000" + "03654321" + "0000000000000001"},
        {"fec byte",
         "08123456" + std::string(30, '0') + "10" + "04000000" + "03123456" + "0000000000000001"},
    };
    for (const auto& c : dataCases) {
        SCOPED_TRACE(c.name);
        send(fromHex(c.hex + kSealedPayload));
        ++malformed;
        EXPECT_TRUE(waitFor([&] { return sim_->counters().malformed.load() == malformed; }));
    }
    EXPECT_EQ(sim_->counters().dataOpened.load(), 0u);
    // Reserved bytes 21-23 are not examined: the message opens.
    send(
        fromHex("08123456" + kFec + "04abcdef" + "03123456" + "0000000000000001" + kSealedPayload));
    EXPECT_TRUE(waitFor([&] { return sim_->counters().dataOpened.load() == 1; }));
    EXPECT_EQ(sim_->counters().malformed.load(), malformed);
}

TEST_F(AccessServerBytes, AnAnswerWithAWrongDigestGetsNoOk) {
    send(fromHex("02123456" + kFec));
    ASSERT_EQ(receive().size(), 31u);
    // The digest of the body as received (counter 7) instead of the answered one.
    send(
        fromHex("04123456" + kFec + "5a00000007191a1b1c1d1e" + "55326ff4e6345cb169f1d393aaae007a"));
    EXPECT_TRUE(waitFor([&] { return sim_->counters().badAnswers.load() == 1; }));
    EXPECT_EQ(sim_->counters().oksSent.load(), 0u);
}

// An IPv4 packet of 28 bytes (UDP, or an ICMP echo request) between two dotted addresses.
std::vector<std::uint8_t> ipv4Packet(const char* from, const char* to, std::uint8_t protocol = 17) {
    std::vector<std::uint8_t> packet(28, 0);
    packet[0] = 0x45;
    packet[3] = 28;
    packet[8] = 64;
    packet[9] = protocol;
    ::inet_pton(AF_INET, from, packet.data() + 12);
    ::inet_pton(AF_INET, to, packet.data() + 16);
    if (protocol == 1)
        packet[20] = 8;
    return packet;
}

// A data message carrying `packet`, sealed under the slot-3 key with `counter`.
std::vector<std::uint8_t> dataMessage(std::vector<std::uint8_t> packet, std::uint64_t counter) {
    std::vector<std::uint8_t> datagram(wire::kDataHeaderSize + packet.size() + wire::kTagSize);
    wire::writeDataHeader(datagram.data(), 0x123456, 3, counter);
    std::copy(packet.begin(), packet.end(), datagram.begin() + wire::kDataHeaderSize);
    wire::Sealer sealer;
    EXPECT_TRUE(sealer.seal(*wire::keyFromString(kDataKey), counter,
                            datagram.data() + wire::kDataHeaderSize, packet.size()));
    return datagram;
}

// As a gateway does, the simulator forwards only what the client's routes
// cover: a packet to any other destination (a DNS server the controller pushed
// beside its routes, a public address) is opened, counted and dropped.
TEST_F(AccessServerBytes, PacketsToDestinationsOffTheClientsRoutesAreCountedAndDropped) {
    start(std::vector<std::string>{"10.199.60.0/24", "192.168.7.9/32"});
    bringUp();
    const struct {
        const char* destination;
        bool forwarded;
    } cases[] = {
        {"10.199.60.53", true}, {"10.199.60.255", true}, {"192.168.7.9", true},
        {"10.199.61.1", false}, {"10.8.0.53", false},    {"8.8.8.8", false},
        {"192.168.7.8", false}, {"0.0.0.0", false},
    };
    std::uint64_t counter = 1, opened = 0, dropped = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        send(dataMessage(ipv4Packet("10.199.100.2", c.destination), counter++));
        ++opened;
        dropped += c.forwarded ? 0 : 1;
        ASSERT_TRUE(waitFor([&] { return sim_->counters().dataOpened.load() == opened; }));
        EXPECT_EQ(sim_->counters().offRoute.load(), dropped);
        // Without a tun a forwarded packet comes back; a dropped one never does.
        EXPECT_EQ(receive(c.forwarded ? 2000 : 200).empty(), !c.forwarded);
    }
    // The in-band probe is the server's own to answer, whatever the routes.
    send(dataMessage(ipv4Packet("169.254.200.1", "169.254.201.201", 1), counter++));
    EXPECT_FALSE(receive().empty());
    EXPECT_EQ(sim_->counters().probesReflected.load(), 1u);
    // Anything but IPv4 matches no route of the client's.
    auto notIpv4 = ipv4Packet("10.199.100.2", "10.199.60.53");
    notIpv4[0] = 0x60;
    send(dataMessage(notIpv4, counter++));
    EXPECT_TRUE(waitFor([&] { return sim_->counters().offRoute.load() == dropped + 1; }));
}

TEST(ClientRoutes, OnlyWholeIpv4PrefixesCount) {
    std::vector<std::string> ignored;
    const ClientRoutes routes(
        {"10.1.2.3/8", "172.16.0.0/12", "0.0.0.0/0x", std::string("8.8.8.8\0/32", 11), "8.8.4.4/33",
         "8.8.4.4", "/32", "fd00::/8", "8.8.4.4/032", "8.8.4.4/-1", "8.8.4.4/08"},
        &ignored);
    EXPECT_EQ(routes.size(), 2u);
    EXPECT_EQ(ignored.size(), 9u);
    EXPECT_TRUE(routes.carries(ipv4Packet("10.199.100.2", "10.200.0.1")));  // host bits ignored
    EXPECT_TRUE(routes.carries(ipv4Packet("10.199.100.2", "172.31.255.255")));
    EXPECT_FALSE(routes.carries(ipv4Packet("10.199.100.2", "172.32.0.0")));
    EXPECT_FALSE(routes.carries(ipv4Packet("10.199.100.2", "8.8.8.8")));
    EXPECT_FALSE(routes.carries(std::vector<std::uint8_t>(19, 0x45)));
    EXPECT_TRUE(ClientRoutes({"0.0.0.0/0"}).carries(ipv4Packet("10.199.100.2", "8.8.8.8")));
}

}  // namespace
}  // namespace mirel::sim
