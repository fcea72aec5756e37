// The access-server simulator seen from a raw UDP socket, with bytes written
// out by hand from the protocol: what it sends is exact, and a client datagram
// with a wrong header byte is counted and ignored rather than accepted.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mirel/base/unique_fd.h"
#include "tools/access_server_sim/access_server_sim.h"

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
    void SetUp() override {
        AccessServerSim::Options options;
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

    // The next datagram from the simulator; empty after two seconds of silence.
    std::vector<std::uint8_t> receive() {
        pollfd fd{socket_.get(), POLLIN, 0};
        if (::poll(&fd, 1, 2000) != 1)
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

}  // namespace
}  // namespace mirel::sim
