#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/udp.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "mirel/tunnel/native_tun.h"
#include "tests/tunnel/root_helpers.h"

namespace mirel::test {
namespace {

// Runs `body` on a thread of its own in a fresh network namespace, so nothing
// the test creates is visible outside it.
template <typename F>
void inFreshNamespace(F body) {
    std::thread thread([&] {
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
        body();
    });
    thread.join();
}

TEST(NativeTun, ReadWriteMtuNameAndLinkEvents) {
    MIREL_REQUIRE_ROOT();
    inFreshNamespace([] {
        UniqueFd fd = openTun("mtest0");
        ASSERT_TRUE(fd);
        std::error_code error;
        auto tun = nativeTun::createTUNFromFile(std::move(fd), 1340, error);
        ASSERT_TRUE(tun) << error.message();
        std::string name;
        ASSERT_FALSE(tun->Name(name));
        EXPECT_EQ(name, "mtest0");
        int mtu = 0;
        ASSERT_FALSE(tun->MTU(mtu));
        EXPECT_EQ(mtu, 1340);
        ASSERT_TRUE(configureLink("mtest0", "10.66.0.1"));
        // Setting the MTU reports the change while the link is down; going up follows.
        int seen = 0;
        for (int i = 0; i < 10 && seen != (eventInterfaceUp | eventMtuChanged); ++i) {
            const auto event = tun->Events().pop_for(std::chrono::seconds(5));
            ASSERT_TRUE(event);
            EXPECT_NE(*event, eventInterfaceDown);
            seen |= *event;
        }
        EXPECT_EQ(seen, eventInterfaceUp | eventMtuChanged);

        // Once whatever the kernel sent on link-up is read, a non-waiting read
        // answers at once.
        std::vector<std::uint8_t> buffer(1700);
        bool drained = false;
        for (int i = 0; i < 50 && !drained; ++i)
            drained =
                tun->Read(buffer, 36, false).error == std::errc::resource_unavailable_try_again;
        EXPECT_TRUE(drained);

        // The kernel answers an echo to its own address back through the tun.
        std::vector<std::uint8_t> out(36);
        const auto request = echoRequest("10.66.0.2", "10.66.0.1", 0x4242, 1);
        out.insert(out.end(), request.begin(), request.end());
        const auto written = tun->Write(out, 36);
        ASSERT_FALSE(written.error) << written.error.message();
        EXPECT_EQ(written.size, request.size() + 4);
        EXPECT_EQ(out[35], 2);
        for (int attempt = 0; attempt < 20; ++attempt) {
            const auto read = tun->Read(buffer, 36, true);
            ASSERT_FALSE(read.error) << read.error.message();
            if (buffer[36] >> 4 != 4 || buffer[36 + 9] != 1)
                continue;  // e.g. router solicitations
            EXPECT_EQ(read.size, request.size());
            EXPECT_EQ(buffer[36 + 20], 0);  // echo reply
            EXPECT_EQ(buffer[35], 2);       // family slot filled
            break;
        }

        // Close wakes a waiting read.
        std::thread reader([&] {
            // The kernel may still send neighbour discovery; read past it.
            std::vector<std::uint8_t> b(1700);
            bool failed = false;
            for (int i = 0; i < 100 && !failed; ++i)
                failed = static_cast<bool>(tun->Read(b, 36, true).error);
            EXPECT_TRUE(failed);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        tun->Close();
        reader.join();
        EXPECT_EQ(tun->Events().pop_for(std::chrono::milliseconds(10)), std::nullopt);
        // The descriptor is closed: the interface went with it, and later use fails cleanly.
        EXPECT_EQ(tun->File(), -1);
        EXPECT_EQ(if_nametoindex("mtest0"), 0u);
        std::string after;
        EXPECT_TRUE(tun->Name(after));
        EXPECT_TRUE(tun->Write(out, 36).error);
        EXPECT_FALSE(tun->Close());  // idempotent
    });
}

// Close while a writer and a reader keep using the device: both end with an
// error, and the descriptor number is never used after it was closed.
TEST(NativeTun, CloseUnderTrafficEndsReadersAndWriters) {
    MIREL_REQUIRE_ROOT();
    inFreshNamespace([] {
        UniqueFd fd = openTun("mtest1");
        ASSERT_TRUE(fd);
        std::error_code error;
        auto tun = nativeTun::createTUNFromFile(std::move(fd), 0, error);
        ASSERT_TRUE(tun) << error.message();
        ASSERT_TRUE(configureLink("mtest1", "10.66.1.1"));
        std::atomic<bool> readerDone{false}, writerDone{false};
        std::thread reader([&] {
            std::vector<std::uint8_t> b(1700);
            for (int i = 0; i < 100000; ++i)
                if (tun->Read(b, 36, true).error)
                    break;
            readerDone = true;
        });
        std::thread writer([&] {
            std::vector<std::uint8_t> out(36);
            const auto request = echoRequest("10.66.1.2", "10.66.1.1", 0x4343, 1);
            out.insert(out.end(), request.begin(), request.end());
            for (int i = 0; i < 1000000; ++i)
                if (tun->Write(out, 36).error)
                    break;
            writerDone = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(tun->Close());
        reader.join();
        writer.join();
        EXPECT_TRUE(readerDone);
        EXPECT_TRUE(writerDone);
        EXPECT_EQ(if_nametoindex("mtest1"), 0u);
    });
}

enum class OffloadMode { Plain, Offloads, OffloadsRefused };

// Refuses every offload the adapter asks for, as an old kernel would.
class RefusingOffloads final : public SystemCalls {
  public:
    SysCallResult ioctl(int fd, unsigned long request, void* argument) override {
        if (request == TUNSETOFFLOAD) {
            ++refused;
            return {-1, EINVAL};
        }
        return SystemCalls::ioctl(fd, request, argument);
    }
    int refused = 0;
};

bool udpChecksumOk(const std::uint8_t* ip, std::size_t size) {
    std::vector<std::uint8_t> pseudo(ip + 12, ip + 20);
    pseudo.insert(pseudo.end(), {0, 17, static_cast<std::uint8_t>((size - 20) >> 8),
                                 static_cast<std::uint8_t>(size - 20)});
    pseudo.insert(pseudo.end(), ip + 20, ip + size);
    return internetChecksum(pseudo.data(), pseudo.size()) == 0;
}

class NativeTunOffloads : public ::testing::TestWithParam<OffloadMode> {};

// A datagram sent with a 100-byte segment size reaches the reader as the three
// packets a tun without offloads gives, and a datagram written to the tun
// reaches its socket: with offloads, with the vnet header but every offload
// refused, and without a vnet header.
TEST_P(NativeTunOffloads, SegmentedSendsArriveAsPlainPacketsInEveryMode) {
    MIREL_REQUIRE_ROOT();
    const OffloadMode mode = GetParam();
    inFreshNamespace([mode] {
        UniqueFd fd = openTun("mtest2", mode != OffloadMode::Plain);
        ASSERT_TRUE(fd);
        RefusingOffloads refusing;
        std::error_code error;
        auto tun = mode == OffloadMode::OffloadsRefused
                       ? nativeTun::createTUNFromFile(std::move(fd), 0, error, refusing)
                       : nativeTun::createTUNFromFile(std::move(fd), 0, error);
        ASSERT_TRUE(tun) << error.message();
        EXPECT_EQ(tun->hasVnetHeader(), mode != OffloadMode::Plain);
        if (mode == OffloadMode::Offloads)
            EXPECT_TRUE(tun->offloads() & nativeTun::kOffloadTcp4);
        else
            EXPECT_EQ(tun->offloads(), 0u);
        if (mode == OffloadMode::OffloadsRefused) {
            EXPECT_EQ(refusing.refused, 3);
        }
        ASSERT_TRUE(configureLink("mtest2", "10.66.2.1"));

        UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, "10.66.2.1", &local.sin_addr);
        ASSERT_EQ(::bind(udp.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        socklen_t length = sizeof local;
        ::getsockname(udp.get(), reinterpret_cast<sockaddr*>(&local), &length);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(5000);
        inet_pton(AF_INET, "10.66.2.2", &peer.sin_addr);
        std::vector<std::uint8_t> payload(250);
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<std::uint8_t>(i * 7);
        const int segment = 100;
        const bool segmented =
            ::setsockopt(udp.get(), SOL_UDP, UDP_SEGMENT, &segment, sizeof segment) == 0 &&
            ::sendto(udp.get(), payload.data(), payload.size(), 0,
                     reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 250;
        if (!segmented) {  // no checksum offload on the device: the kernel refuses
            EXPECT_NE(mode, OffloadMode::Offloads);
            const int none = 0;
            ::setsockopt(udp.get(), SOL_UDP, UDP_SEGMENT, &none, sizeof none);
            for (std::size_t at = 0; at < payload.size(); at += 100)
                ASSERT_GT(
                    ::sendto(udp.get(), payload.data() + at, std::min<std::size_t>(100, 250 - at),
                             0, reinterpret_cast<sockaddr*>(&peer), sizeof peer),
                    0);
        }
        std::vector<std::uint8_t> joined;
        std::vector<std::size_t> sizes;
        std::vector<std::uint8_t> buffer(1700);
        for (int i = 0; i < 50 && sizes.size() < 3; ++i) {
            const auto read = tun->Read(buffer, 36, true);
            ASSERT_FALSE(read.error) << read.error.message();
            const std::uint8_t* ip = buffer.data() + 36;
            if (read.size < 28 || ip[0] != 0x45 || ip[9] != 17 || ip[22] != 0x13 || ip[23] != 0x88)
                continue;  // not ours (neighbour discovery and the like)
            EXPECT_EQ((ip[2] << 8) | ip[3], static_cast<int>(read.size));
            EXPECT_EQ(internetChecksum(ip, 20), 0) << "IPv4 header checksum";
            EXPECT_TRUE(udpChecksumOk(ip, read.size)) << "packet " << sizes.size();
            sizes.push_back(read.size);
            joined.insert(joined.end(), ip + 28, ip + read.size);
        }
        EXPECT_EQ(sizes, (std::vector<std::size_t>{128, 128, 78}));
        EXPECT_EQ(joined, payload);

        // The other way: a datagram written to the tun reaches the socket.
        std::vector<std::uint8_t> out(36 + 28 + 5, 0);
        std::uint8_t* ip = out.data() + 36;
        ip[0] = 0x45;
        ip[3] = 33;
        ip[8] = 64;
        ip[9] = 17;
        inet_pton(AF_INET, "10.66.2.2", ip + 12);
        inet_pton(AF_INET, "10.66.2.1", ip + 16);
        const std::uint16_t header = internetChecksum(ip, 20);
        ip[10] = header >> 8;
        ip[11] = header & 255;
        ip[20] = 0x17;
        ip[21] = 0x70;
        std::memcpy(ip + 22, &local.sin_port, 2);
        ip[25] = 13;
        std::memcpy(ip + 28, "hello", 5);
        std::vector<std::uint8_t> pseudo(ip + 12, ip + 20);
        pseudo.insert(pseudo.end(), {0, 17, 0, 13});
        pseudo.insert(pseudo.end(), ip + 20, ip + 33);
        const std::uint16_t sum = internetChecksum(pseudo.data(), pseudo.size());
        ip[26] = sum >> 8;
        ip[27] = sum & 255;
        ASSERT_FALSE(tun->Write(out, 36).error);
        ASSERT_FALSE(tun->Flush());
        pollfd wait{udp.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&wait, 1, 5000), 1);
        char got[16] = {};
        EXPECT_EQ(::recv(udp.get(), got, sizeof got, 0), 5);
        EXPECT_STREQ(got, "hello");
        tun->Close();
    });
}

INSTANTIATE_TEST_SUITE_P(Modes, NativeTunOffloads,
                         ::testing::Values(OffloadMode::Plain, OffloadMode::Offloads,
                                           OffloadMode::OffloadsRefused),
                         [](const auto& param) {
                             switch (param.param) {
                                 case OffloadMode::Plain:
                                     return "Plain";
                                 case OffloadMode::Offloads:
                                     return "Offloads";
                                 default:
                                     return "OffloadsRefused";
                             }
                         });

// Refuses one ioctl request with one error; for TUNSETOFFLOAD only when the
// flags asked for include any of `flags`.
class RefusingRequest final : public SystemCalls {
  public:
    RefusingRequest(unsigned long request, unsigned flags, int error)
        : request_(request), flags_(flags), error_(error) {}
    SysCallResult ioctl(int fd, unsigned long request, void* argument) override {
        const bool matches =
            request == request_ &&
            (request != TUNSETOFFLOAD || (reinterpret_cast<std::uintptr_t>(argument) & flags_));
        if (matches) {
            ++refused;
            return {-1, error_};
        }
        return SystemCalls::ioctl(fd, request, argument);
    }
    int refused = 0;

  private:
    const unsigned long request_;
    const unsigned flags_;
    const int error_;
};

struct IoctlRefusal {
    const char* name;
    unsigned long request;
    unsigned flags;  // TUNSETOFFLOAD: refused when asked for any of these
    int error;
    bool created;  // else creation fails with `error`
    bool vnet;
    unsigned offloads;
    friend void PrintTo(const IoctlRefusal& c, std::ostream* os) { *os << c.name; }
};

class NativeTunIoctlRefused : public ::testing::TestWithParam<IoctlRefusal> {};

// The offloads an unrefused device of this kernel gets.
constexpr unsigned kAsWithoutRefusal = ~0u;

// Each refused offload step falls back to the next smaller set the kernel
// takes; a refused header size keeps the header when the device's own is the
// size read and written here (the kernel adds one either way); a refused name
// or MTU fails creation with the kernel's error.
TEST_P(NativeTunIoctlRefused, FallsBackToWhatTheKernelTakes) {
    MIREL_REQUIRE_ROOT();
    const IoctlRefusal c = GetParam();
    inFreshNamespace([&c] {
        UniqueFd fd = openTun("mtest3", true);
        ASSERT_TRUE(fd);
        RefusingRequest refusing(c.request, c.flags, c.error);
        std::error_code error;
        auto tun = nativeTun::createTUNFromFile(std::move(fd), 1300, error, refusing);
        EXPECT_GT(refusing.refused, 0);
        if (!c.created) {
            EXPECT_FALSE(tun);
            EXPECT_EQ(error.value(), c.error);
            return;
        }
        ASSERT_TRUE(tun) << error.message();
        const unsigned refusedOffloads = tun->offloads();
        EXPECT_EQ(tun->hasVnetHeader(), c.vnet);
        if (c.offloads == kAsWithoutRefusal) {
            tun->Close();
            tun.reset();
            fd = openTun("mtest3", true);
            auto usual = nativeTun::createTUNFromFile(std::move(fd), 1300, error);
            ASSERT_TRUE(usual) << error.message();
            EXPECT_EQ(usual->offloads(), refusedOffloads);
            usual->Close();
            return;
        }
        EXPECT_EQ(tun->offloads(), c.offloads);
        int mtu = 0;
        EXPECT_FALSE(tun->MTU(mtu));
        EXPECT_EQ(mtu, 1300);
        tun->Close();
    });
}

constexpr unsigned kTcp = nativeTun::kOffloadTcp4 | nativeTun::kOffloadTcp6;
constexpr unsigned kUdp = nativeTun::kOffloadUdp4 | nativeTun::kOffloadUdp6;

INSTANTIATE_TEST_SUITE_P(
    Table, NativeTunIoctlRefused,
    ::testing::Values(
        IoctlRefusal{"UdpSegmentationEINVAL", TUNSETOFFLOAD, kUdp, EINVAL, true, true,
                     nativeTun::kOffloadChecksum | kTcp},
        IoctlRefusal{"TcpSegmentationEIO", TUNSETOFFLOAD, kTcp, EIO, true, true,
                     nativeTun::kOffloadChecksum},
        IoctlRefusal{"EveryOffloadENOPROTOOPT", TUNSETOFFLOAD, ~0u, ENOPROTOOPT, true, true, 0},
        IoctlRefusal{"HeaderSizeENOTTY", TUNSETVNETHDRSZ, 0, ENOTTY, true, true, kAsWithoutRefusal},
        IoctlRefusal{"NameEBADF", TUNGETIFF, 0, EBADF, false, false, 0},
        IoctlRefusal{"MtuEPERM", SIOCSIFMTU, 0, EPERM, false, false, 0}),
    [](const auto& param) { return std::string(param.param.name); });

// A device whose packet header can be neither set nor asked for is refused:
// every packet read from it would be taken apart at the wrong place.
TEST(NativeTun, AHeaderOfUnknownSizeRefusesTheDevice) {
    MIREL_REQUIRE_ROOT();
    struct RefusingHeaderSize : SystemCalls {
        SysCallResult ioctl(int fd, unsigned long request, void* argument) override {
            if (request == TUNSETVNETHDRSZ || request == TUNGETVNETHDRSZ)
                return {-1, ENOTTY};
            return SystemCalls::ioctl(fd, request, argument);
        }
    };
    inFreshNamespace([] {
        UniqueFd fd = openTun("mtest4", true);
        ASSERT_TRUE(fd);
        RefusingHeaderSize refusing;
        std::error_code error;
        EXPECT_FALSE(nativeTun::createTUNFromFile(std::move(fd), 1300, error, refusing));
        EXPECT_EQ(error, std::make_error_code(std::errc::not_supported));
    });
}

TEST(NativeTun, WriteFamilyHeaderFollowsVersion) {
    std::vector<std::uint8_t> b(40, 0xff);
    b[36] = 0x60;
    writeFamilyHeader(b, 36);
    EXPECT_EQ(b[35], 30);
    EXPECT_EQ(b[32], 0);
    b[36] = 0x45;
    writeFamilyHeader(b, 36);
    EXPECT_EQ(b[35], 2);
    b[36] = 0x75;
    writeFamilyHeader(b, 36);
    EXPECT_EQ(b[35], 2);
}

}  // namespace
}  // namespace mirel::test
