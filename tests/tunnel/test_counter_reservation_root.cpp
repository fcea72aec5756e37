// The counter floor on a full disk (a small tmpfs): a running peer seals only
// what was stored before the disk filled, and a start refuses without a floor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "mirel/base/unique_fd.h"
#include "mirel/tunnel/counter_reservation.h"
#include "tests/support/root.h"
#include "tests/tunnel/tunnel_fixture.h"

namespace mirel::test {
namespace {

// A tmpfs of a few pages on a directory of its own, unmounted and removed at the end.
class SmallDisk {
  public:
    SmallDisk() {
        char name[] = "/tmp/counter-floor-disk-XXXXXX";
        if (!::mkdtemp(name))
            return;
        path_ = name;
        mounted_ = ::mount("tmpfs", name, "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") == 0;
    }
    ~SmallDisk() {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
        if (!path_.empty())
            ::rmdir(path_.c_str());
    }
    bool ready() const { return mounted_; }
    const std::string& path() const { return path_; }

    // Writes a file until the disk is full.
    void fill() const {
        UniqueFd fd(::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        const std::string block(4096, 'x');
        while (fd && ::write(fd.get(), block.data(), block.size()) > 0) {
        }
    }

  private:
    std::string path_;
    bool mounted_ = false;
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CounterFloorOnAFullDisk, SealsOnlyWhatWasStoredAndAStartRefuses) {
    MIREL_REQUIRE_ROOT();
    SmallDisk disk;
    ASSERT_TRUE(disk.ready()) << std::strerror(errno);
    const std::string floor = disk.path() + "/nonce-floor";

    DeviceSettings settings;
    settings.workers = 1;
    settings.counters = std::make_shared<counterReservation>(floor, 64);
    auto run =
        wgDevice::newDevice(std::make_unique<MemoryTun>(1340), testTunnelInfo(), nullptr, settings);
    std::string error;
    peerStruct* peer = run->NewPeer(testTunnelInfo().TunnelKeys, error);
    ASSERT_NE(peer, nullptr) << error;
    const std::string stored = readAll(floor);
    const std::uint64_t end = std::stoull(stored);
    disk.fill();

    std::uint64_t count = 0;
    while (const auto value = peer->nextCounter()) {
        ASSERT_LT(*value, end) << "sealed beyond the stored floor";
        ASSERT_LE(++count, 64u);
    }
    EXPECT_EQ(count, 64u);
    EXPECT_EQ(readAll(floor), stored);
    run->Close();

    counterReservation restart(floor, 64);
    EXPECT_FALSE(restart.reserveFirst(1, error));
    EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
    EXPECT_EQ(readAll(floor), stored) << "the floor of the earlier run was lost";
}

}  // namespace
}  // namespace mirel::test
