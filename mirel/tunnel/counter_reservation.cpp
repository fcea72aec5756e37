#include "mirel/tunnel/counter_reservation.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "mirel/base/fd_write.h"
#include "mirel/base/logger.h"
#include "mirel/base/unique_fd.h"

namespace mirel {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > kMax - b ? kMax : a + b;
}

}  // namespace

counterReservation::counterReservation(std::string path, std::uint64_t range, fileAccess access)
    : path_(std::move(path)),
      range_(std::max<std::uint64_t>(range, 2)),
      access_(std::move(access)) {}

std::uint64_t counterReservation::storedEnd() {
    if (read_)
        return 0;
    read_ = true;
    const auto access = access_ ? access_() : nullptr;
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        if (errno != ENOENT)
            logMessagef(LogError, "Tunnel: cannot read the counter floor %s -- %s", path_.c_str(),
                        std::strerror(errno));
        return 0;
    }
    char buffer[32] = {};
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer - 1);
    std::uint64_t value = 0;
    const char* end = buffer + (n > 0 ? n : 0);
    while (end > buffer && (end[-1] == '\n' || end[-1] == ' ')) --end;
    const auto [stop, ec] = std::from_chars(buffer, end, value);
    if (n <= 0 || ec != std::errc() || stop != end) {
        logMessagef(LogError, "Tunnel: the counter floor %s is not a number, ignored",
                    path_.c_str());
        return 0;
    }
    return value;
}

void counterReservation::store(std::uint64_t end) {
    const auto access = access_ ? access_() : nullptr;
    const std::string temporary = path_ + ".new";
    bool stored = false;
    {
        UniqueFd fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        stored = fd && writeAll(fd.get(), std::to_string(end) + "\n") && ::fsync(fd.get()) == 0;
    }
    stored = stored && ::rename(temporary.c_str(), path_.c_str()) == 0;
    if (stored) {
        // The rename itself must reach the disk before the range is used.
        const auto slash = path_.rfind('/');
        const std::string directory = slash == std::string::npos ? std::string(".")
                                      : slash == 0               ? std::string("/")
                                                                 : path_.substr(0, slash);
        UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir)
            ::fsync(dir.get());
        storeFailed_ = false;
        return;
    }
    if (!storeFailed_)
        logMessagef(LogError, "Tunnel: cannot store the counter floor %s -- %s", path_.c_str(),
                    std::strerror(errno));
    storeFailed_ = true;
    ::unlink(temporary.c_str());
}

std::uint64_t counterReservation::startAt(std::uint64_t clockSeed) {
    std::lock_guard lock(mutex_);
    const std::uint64_t first = std::max({clockSeed, storedEnd(), end_});
    end_ = saturatingAdd(first, range_);
    store(end_);
    return first;
}

std::uint64_t counterReservation::extendAt() const {
    std::lock_guard lock(mutex_);
    return end_ - range_ / 2;
}

std::uint64_t counterReservation::extend(std::uint64_t value) {
    std::lock_guard lock(mutex_);
    if (value >= end_ - range_ / 2) {
        end_ = saturatingAdd(value, range_);
        store(end_);
    }
    return end_ - range_ / 2;
}

}  // namespace mirel
