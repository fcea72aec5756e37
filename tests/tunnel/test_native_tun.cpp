#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <net/if.h>

#include <atomic>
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
