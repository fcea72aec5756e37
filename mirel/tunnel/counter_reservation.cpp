/*
 * Keeps the persisted counter floor behind each reservation. The first reservation reads the
 * stored end once; later ones only advance the in-memory end_. Each new range end is written to a
 * temporary file, flushed, renamed over the floor, and its directory flushed, before the range is
 * returned. File names resolve through base(): either the open folder's descriptor or the working
 * directory. One mutex serializes every reservation, so the file and end_ always move together.
 * The access callback, when set, is held for the whole of each file operation.
 */
#include "mirel/tunnel/counter_reservation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "mirel/base/fd_write.h"
#include "mirel/base/logger.h"
#include "mirel/base/unique_fd.h"

namespace mirel {
namespace {

// The longest file the writer makes: 20 digits and a line break.
constexpr std::size_t kLongestFloor = 21;

std::string systemError(int error) {
    return std::strerror(error);
}

}  // namespace

// Sizes below 2 are raised to 2. Names resolve against the working directory here, so name_ and
// path_ hold the same text.
counterReservation::counterReservation(std::string path, std::uint64_t size, fileAccess access)
    : name_(path),
      path_(std::move(path)),
      size_(std::max<std::uint64_t>(size, 2)),
      access_(std::move(access)) {}

counterReservation::counterReservation(std::shared_ptr<const OpenFolder> folder, std::string name,
                                       std::uint64_t size)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      path_(folder_->pathOf(name_)),
      size_(std::max<std::uint64_t>(size, 2)) {
    assert(folder_->isOpen());
}

int counterReservation::base() const {
    return folder_ ? folder_->fd() : AT_FDCWD;
}

std::optional<std::uint64_t> counterReservation::storedEnd(std::string& error) const {
    // The returned handle lives until the function returns, so the capability covers the open, the
    // fstat and every read.
    const auto access = access_ ? access_() : nullptr;
    // O_NOFOLLOW refuses a symlink at the name. O_NONBLOCK keeps a FIFO placed there from blocking
    // the open; the fstat check below then rejects it as not a regular file.
    UniqueFd fd(::openat(base(), name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        // ENOTDIR, a path component that is not a directory, also counts as a first run.
        if (errno == ENOENT || errno == ENOTDIR)
            return 0;  // a first run: nothing was ever stored there
        error = "cannot read the counter floor " + path_ + " -- " + systemError(errno);
        return std::nullopt;
    }
    struct stat about {};
    if (::fstat(fd.get(), &about) != 0 || !S_ISREG(about.st_mode)) {
        error = "the counter floor " + path_ + " is not a regular file";
        return std::nullopt;
    }
    // One byte more than the writer ever writes, so a lengthened file shows.
    char text[kLongestFloor + 1];
    std::size_t length = 0;
    // Reads until end of file or until all 22 bytes are in. A file of 22 bytes or more thus ends
    // with length 22, above kLongestFloor, and is refused below.
    while (length < sizeof text) {
        const ssize_t n = ::read(fd.get(), text + length, sizeof text - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "cannot read the counter floor " + path_ + " -- " + systemError(errno);
            return std::nullopt;
        }
        if (n == 0)
            break;
        length += static_cast<std::size_t>(n);
    }
    // Exactly what store() writes: digits and one line break, nothing after.
    std::uint64_t value = 0;
    // For "42\n", length is 3 and digitsEnd points at the line break; from_chars yields 42 and
    // stops exactly there. For "4a\n", stop lands on 'a' and the file is refused. length < 2 is
    // tested first, so text[length - 1] is never read for an empty file.
    const char* digitsEnd = text + (length > 0 ? length - 1 : 0);
    const auto [stop, ec] = std::from_chars(text, digitsEnd, value);
    if (length < 2 || length > kLongestFloor || text[length - 1] != '\n' || ec != std::errc() ||
        stop != digitsEnd) {
        error = "the counter floor " + path_ + " is damaged (" + std::to_string(length) +
                " bytes that are not a floor)";
        return std::nullopt;
    }
    return value;
}

bool counterReservation::store(std::uint64_t end, std::string& error) {
    const auto access = access_ ? access_() : nullptr;
    // The temporary file sits in the same directory as the floor, so the rename replaces the floor
    // in one step and never exposes a half-written file.
    const std::string temporary = name_ + ".new";
    bool stored = false;
    int failure = 0;
    {
        UniqueFd fd(::openat(base(), temporary.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        // Flushing the data before the rename keeps the final name from ever pointing at unwritten
        // contents. errno is saved at once because later calls may change it.
        stored = fd && writeAll(fd.get(), std::to_string(end) + "\n") && ::fsync(fd.get()) == 0;
        failure = errno;
    }
    if (stored && ::renameat(base(), temporary.c_str(), base(), name_.c_str()) != 0) {
        stored = false;
        failure = errno;
    }
    if (!stored) {
        ::unlinkat(base(), temporary.c_str(), 0);
        error = "cannot store the counter floor " + path_ + " -- " + systemError(failure);
        return false;
    }
    // The rename itself must reach the disk before the range is used.
    const auto slash = path_.rfind('/');
    // For "/var/x/floor" this yields "/var/x", for "floor" it yields ".", and for "/floor" it
    // yields "/".
    const std::string directory = slash == std::string::npos ? std::string(".")
                                  : slash == 0               ? std::string("/")
                                                             : path_.substr(0, slash);
    UniqueFd opened(folder_ ? -1 : ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int dir = folder_ ? folder_->fd() : opened.get();
    if (dir < 0 || ::fsync(dir) != 0) {
        error = "cannot store the counter floor " + path_ + " -- " + systemError(errno);
        return false;
    }
    return true;
}

std::optional<counterReservation::range> counterReservation::reserveFirst(std::uint64_t clockSeed,
                                                                          std::string& error) {
    std::lock_guard lock(mutex_);
    // The file is read once per object. A failed read leaves read_ false, so the next call tries
    // the file again.
    if (!read_) {
        const auto stored = storedEnd(error);
        if (!stored)
            return std::nullopt;
        end_ = std::max(end_, *stored);
        read_ = true;
    }
    // Example: clockSeed 1000 and end_ 5000 give first 5000; with the default size, the end is
    // 5000 + 2^32.
    const std::uint64_t first = std::max(clockSeed, end_);
    if (first >= kEnd) {
        error = "no sealing counter is left below 2^64-1 (floor " + std::to_string(first) + ")";
        return std::nullopt;
    }
    // The range is clamped at kEnd: first = kEnd - 10 with size 2^32 gives end kEnd, so the range
    // holds 10 values.
    const range made{first, first + std::min(size_, kEnd - first)};
    // end_ advances only after the store succeeds, so a failed store reserves nothing.
    if (!store(made.end, error))
        return std::nullopt;
    end_ = made.end;
    return made;
}

counterReservation::growth counterReservation::reserveAfter(std::uint64_t end, range& next) {
    std::lock_guard lock(mutex_);
    assert(read_ && end <= end_);
    // Another peer may have reserved since; end_ is then above end and the new range starts after
    // it. Example: this peer ends at 100, another peer took [100, 200), so the next range starts
    // at 200.
    const std::uint64_t first = std::max(end, end_);
    if (first >= kEnd)
        return growth::exhausted;
    const range made{first, first + std::min(size_, kEnd - first)};
    std::string error;
    if (!store(made.end, error)) {
        // The error is logged only on the first failure of a streak; the first success after a
        // streak logs the recovery.
        if (!storeFailed_)
            logMessage(LogError, "Tunnel: " + error);
        storeFailed_ = true;
        return growth::storeFailed;
    }
    if (storeFailed_)
        logMessage(LogInfo, "Tunnel: the counter floor " + path_ + " is stored again");
    storeFailed_ = false;
    end_ = made.end;
    next = made;
    return growth::reserved;
}

}  // namespace mirel
