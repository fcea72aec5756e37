#include "mirel/base/fd_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "mirel/base/unique_fd.h"

using namespace mirel;

namespace {

std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

// A temporary folder removed with its files.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string name = (std::filesystem::temp_directory_path() / "fd_write.XXXXXX").string();
        path = ::mkdtemp(name.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// A pipe takes far less than this at once: the writer goes on after every
// short write until the reader has it all.
TEST(FdWrite, WriteAllGoesOnAfterShortWrites) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd reader(ends[0]);
    UniqueFd writer(ends[1]);
    const std::string sent = pattern(1 << 20);
    std::string received;
    std::thread drain([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(reader.get(), buffer, sizeof buffer)) > 0)
            received.append(buffer, static_cast<std::size_t>(n));
    });
    const bool written = writeAll(writer.get(), sent);
    writer.reset();
    drain.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(received, sent);
}

TEST(FdWrite, WriteAllAtLeavesTheDescriptorsOffset) {
    TempDir dir;
    const auto file = dir.path / "data";
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    ASSERT_TRUE(writeAll(fd.get(), "0123456789"));
    EXPECT_TRUE(writeAllAt(fd.get(), "abc", 2));
    EXPECT_TRUE(writeAllAt(fd.get(), "XY", 12));  // past the end: a hole of zeros before it
    EXPECT_TRUE(writeAll(fd.get(), "!"));         // goes on where the plain writes left off
    EXPECT_EQ(contents(file), std::string("01abc56789!\0XY", 14));
}

TEST(FdWrite, FailuresReportFalse) {
    TempDir dir;
    const auto file = dir.path / "read-only";
    { std::ofstream(file) << "x"; }
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    EXPECT_FALSE(writeAll(fd.get(), "data"));
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(writeAllAt(fd.get(), "data", 0));
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(writeAll(fd.get(), ""));  // nothing to write is no failure
}
