#include "mirel/shipping/log_upload.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mirel/base/fd_write.h"
#include "mirel/base/logger.h"
#include "mirel/base/unique_fd.h"

namespace mirel {
namespace {

std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// A private copy of the first bytes of a log file (its size when copied), with
// the file's own name so the object's Content-Type follows its extension.
// Removed with its folder when it goes out of scope.
class Snapshot {
  public:
    ~Snapshot() {
        if (!file_.empty())
            ::unlink(file_.c_str());
        if (!dir_.empty())
            ::rmdir(dir_.c_str());
    }

    std::string take(const std::string& path) {
        UniqueFd source(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!source)
            return errnoText("open " + path);
        // Measured under the exclusive lock, so the size ends between whole lines.
        struct stat info {};
        const bool locked = ::flock(source.get(), LOCK_EX) == 0;
        const int statRc = ::fstat(source.get(), &info);
        if (locked)
            ::flock(source.get(), LOCK_UN);
        if (statRc != 0)
            return errnoText("stat " + path);
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mirel-log-upload-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return errnoText("mkdtemp");
        dir_ = pattern;
        const auto slash = path.rfind('/');
        const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        const std::string target = dir_ + "/" + (name.empty() ? "log" : name);
        UniqueFd copy(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!copy)
            return errnoText("create " + target);
        file_ = target;
        std::vector<char> buffer(64 * 1024);
        off_t offset = 0;
        while (offset < info.st_size) {
            const auto want = static_cast<std::size_t>(
                std::min<off_t>(static_cast<off_t>(buffer.size()), info.st_size - offset));
            const ssize_t n = ::pread(source.get(), buffer.data(), want, offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errnoText("read " + path);
            if (n == 0)
                break;  // cut short by someone else: ship what is there
            if (!writeAllAt(copy.get(), {buffer.data(), static_cast<std::size_t>(n)}, offset))
                return errnoText("write " + target);
            offset += n;
        }
        bytes_ = static_cast<std::uint64_t>(offset);
        identity_ = fileIdentity{info.st_dev, info.st_ino};
        // Held open while the snapshot lives, so that no file made meanwhile
        // (a cut to the cap) can be given the same inode number.
        copied_ = std::move(source);
        return {};
    }

    const std::string& path() const { return file_; }
    std::uint64_t bytes() const { return bytes_; }
    const fileIdentity& identity() const { return identity_; }

  private:
    std::string dir_;
    std::string file_;
    std::uint64_t bytes_ = 0;
    fileIdentity identity_;
    UniqueFd copied_;
};

}  // namespace

std::string removeLeadingBytes(const std::string& path, std::uint64_t count,
                               std::optional<fileIdentity> copied) {
    if (count == 0)
        return {};
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd)
        return errnoText("open " + path);
    // Blocks the loggers (the same lock per line) for the short time of the move.
    int rc;
    while ((rc = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0)
        return errnoText("lock " + path);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return errnoText("stat " + path);
    // The loggers replace the file when they cut it to its cap (LogFile), also
    // while this waited for the lock.
    struct stat named {};
    const fileIdentity locked{info.st_dev, info.st_ino};
    if ((copied && *copied != locked) || ::stat(path.c_str(), &named) != 0 ||
        fileIdentity{named.st_dev, named.st_ino} != locked)
        return "log file " + path + " was cut to its size cap during the upload; left as it is";
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size < count)
        return "log file " + path + " shrank during the upload; left as it is";
    std::vector<char> buffer(64 * 1024);
    std::uint64_t from = count;
    std::uint64_t to = 0;
    while (from < size) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - from));
        const ssize_t n = ::pread(fd.get(), buffer.data(), want, static_cast<off_t>(from));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return errnoText("read " + path);
        if (!writeAllAt(fd.get(), {buffer.data(), static_cast<std::size_t>(n)},
                        static_cast<off_t>(to)))
            return errnoText("write " + path);
        from += static_cast<std::uint64_t>(n);
        to += static_cast<std::uint64_t>(n);
    }
    if (::ftruncate(fd.get(), static_cast<off_t>(size - count)) != 0)
        return errnoText("truncate " + path);
    return {};  // the lock goes with the descriptor
}

logUploadOutcome uploadLogFile(kestoHolder& holder, const std::string& path,
                               const std::string& kind) {
    logUploadOutcome outcome;
    Snapshot snapshot;
    std::string error = snapshot.take(path);
    if (error.empty())
        error = holder.uploadFile(snapshot.path(), kind);
    if (!error.empty()) {
        outcome.uploadError = error;
        logMessage(LogError, "Goroutine: continuousUploadKesto cannot send " + kind +
                                 " log to kesto server due to -- " + error);
        return outcome;
    }
    outcome.uploaded = true;
    outcome.bytes = snapshot.bytes();
    logMessagef(LogInfo,
                "Goroutine: continuousUploadKesto successfully send %s log to kesto server",
                kind.c_str());
    outcome.cleanError = removeLeadingBytes(path, snapshot.bytes(), snapshot.identity());
    if (!outcome.cleanError.empty()) {
        logMessagef(LogError, "Goroutine: continuousUploadKesto cannot clean %s log file",
                    kind.c_str());
        logMessage(LogDebug, "Goroutine: continuousUploadKesto clean " + kind +
                                 " log file: " + outcome.cleanError);
        return outcome;
    }
    outcome.cleaned = true;
    logMessagef(LogInfo, "Goroutine: continuousUploadKesto successfully clean %s log file",
                kind.c_str());
    return outcome;
}

}  // namespace mirel
