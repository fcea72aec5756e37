#include "mirel/base/logger.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <vector>

#include "mirel/base/fd_write.h"
#include "mirel/base/shown_text.h"

namespace mirel {
namespace {

// A cut is written to "<log>.cut-XXXXXX" beside the log, then renamed over it.
constexpr const char* kCutSuffix = ".cut-";
constexpr std::size_t kCutTag = 6;  // the XXXXXX

// Makes a new owner-only cut file of `name` in the folder `folder`, as mkostemp
// would beside a path; `made` gets its name. Empty when none can be made.
UniqueFd makeCutFile(int folder, const std::string& name, std::string& made) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        made = name + kCutSuffix;
        for (std::size_t i = 0; i < kCutTag; ++i)
            made += kLetters[random() % (sizeof kLetters - 1)];
        UniqueFd fd(::openat(folder, made.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_APPEND, 0600));
        if (fd || errno != EEXIST)
            return fd;
    }
    return UniqueFd();
}

// One logger: a prefix and an output. It serialises its own lines.
class Logger {
  public:
    Logger(std::string prefix, std::shared_ptr<LogFile> file, bool to_stdout)
        : prefix_(std::move(prefix)), file_(std::move(file)), to_stdout_(to_stdout) {}

    void write(std::string_view message) {
        std::string line;
        line.reserve(prefix_.size() + 20 + message.size() + 1);
        line += prefix_;
        line += formatLogTime(std::chrono::system_clock::now());
        line += ' ';
        line += message;
        line += '\n';
        if (!to_stdout_) {
            if (file_)
                file_->append(line);
            return;
        }
        const int fd = STDOUT_FILENO;
        std::lock_guard lock(mutex_);
        // Write errors are not reported: a line that cannot be written is lost.
        std::string_view rest = line;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n <= 0)
                break;
            rest.remove_prefix(static_cast<size_t>(n));
        }
    }

  private:
    const std::string prefix_;
    const std::shared_ptr<LogFile> file_;
    const bool to_stdout_;
    std::mutex mutex_;
};

// The three loggers of a set, indexed by level 1..3; a discarding logger is null.
using LoggerSet = std::array<std::shared_ptr<Logger>, 3>;

struct Prefixes {
    const char* debug;
    const char* info;
    const char* error;
};

std::shared_ptr<LoggerSet> makeSet(int gate, const Prefixes& prefixes,
                                   std::shared_ptr<LogFile> file, bool to_stdout) {
    auto set = std::make_shared<LoggerSet>();
    auto make = [&](const char* prefix, int level) -> std::shared_ptr<Logger> {
        if (gate < level)
            return nullptr;
        return std::make_shared<Logger>(prefix, file, to_stdout);
    };
    (*set)[LogError - 1] = make(prefixes.error, LogError);
    (*set)[LogInfo - 1] = make(prefixes.info, LogInfo);
    (*set)[LogDebug - 1] = make(prefixes.debug, LogDebug);
    return set;
}

constexpr Prefixes kCorePrefixes{"DEBUG: ", "INFO : ", "ERROR: "};
constexpr Prefixes kAppPrefixes{"DEBUG: ", "INFO: ", "ERROR: "};

// The process-wide logger sets; replaced only by the init functions.
struct Sets {
    std::mutex mutex;
    std::shared_ptr<LoggerSet> stdout_set;
    std::shared_ptr<LoggerSet> agent_set;
    std::shared_ptr<LoggerSet> app_set;
};

Sets& sets() {
    // Never destroyed: detached tasks may still log while the process exits.
    static Sets* const instance = new Sets;
    return *instance;
}

std::shared_ptr<Logger> pick(const std::shared_ptr<LoggerSet>& set, int level) {
    if (!set || level < LogError || level > LogDebug)
        return nullptr;
    return (*set)[static_cast<size_t>(level - 1)];
}

void writeTo(const std::shared_ptr<LoggerSet>& set, int level, std::string_view line) {
    if (auto logger = pick(set, level))
        logger->write(line);
}

// The message as a line shows it: secrets masked on the caller's text, then
// every control character one '?' (shown_text.h), so no text a caller passes
// on, a peer's included, starts a line of its own, hides a part of itself or
// steers a terminal. A final line feed stays one: an empty line follows.
std::string shownMessage(std::string_view message) {
    const bool feed = !message.empty() && message.back() == '\n';
    if (feed)
        message.remove_suffix(1);
    std::string shown = shownText(hideSecretField(message));
    if (feed)
        shown += '\n';
    return shown;
}

}  // namespace

namespace {

// How often one line follows the file at the path before it is written where
// it is: each round means another writer replaced the file meanwhile.
constexpr int kReopenRounds = 8;

// Never through a link at the path, also when a cut or a removal makes the
// writer follow it again: a link planted there would send the lines, and the
// file's creation, into a file of its choosing.
constexpr int kOpenFlags = O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;

// The length of a file that could not be looked at.
constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::shared_ptr<LogFile> LogFile::open(std::shared_ptr<const OpenFolder> folder,
                                       const std::string& name, std::uint64_t cap) {
    if (!folder || !folder->isOpen()) {
        errno = folder ? folder->error() : EBADF;
        return nullptr;
    }
    UniqueFd fd(::openat(folder->fd(), name.c_str(), kOpenFlags, 0600));
    if (!fd)
        return nullptr;
    std::shared_ptr<LogFile> file(new LogFile(std::move(fd), std::move(folder), name, cap));
    if (cap > 0) {
        std::lock_guard lock(file->mutex_);
        std::uint64_t size = 0;
        const bool locked = file->lockCurrent(size);
        // Without the lock a cut of another writer may be under way: leave them.
        if (locked) {
            file->removeUnfinishedCuts();
            file->unlock();
        }
    }
    return file;
}

std::shared_ptr<LogFile> LogFile::open(const std::string& path, std::uint64_t cap) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    return open(OpenFolder::open(folder),
                slash == std::string::npos ? path : path.substr(slash + 1), cap);
}

void LogFile::append(std::string_view line) {
    std::lock_guard lock(mutex_);
    std::uint64_t size = 0;
    const bool locked = lockCurrent(size);
    std::string withNote;
    if (lost_ > 0) {
        withNote = "ERROR: " + formatLogTime(std::chrono::system_clock::now()) +
                   " Log: " + std::to_string(lost_) +
                   " lines lost before this one (write failed)\n";
        withNote += line;
        line = withNote;
    }
    if (makeRoomFor(line.size(), size) && writeWhole(line, size))
        lost_ = 0;
    else
        ++lost_;
    if (locked)
        unlock();
}

bool LogFile::lockCurrent(std::uint64_t& size) {
    for (int round = 0;; ++round) {
        size = kUnknownSize;
        int rc;
        while ((rc = ::flock(fd_.get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat held {};
        if (::fstat(fd_.get(), &held) != 0)
            return rc == 0;
        size = static_cast<std::uint64_t>(held.st_size);
        if (!folder_ || round == kReopenRounds)
            return rc == 0;
        struct stat named {};
        if (::fstatat(folder_->fd(), name_.c_str(), &named, 0) == 0 && sameFile(named, held))
            return rc == 0;
        // Cut by another writer, or removed: follow the name in the open folder.
        UniqueFd current(::openat(folder_->fd(), name_.c_str(), kOpenFlags, 0600));
        if (!current)
            return rc == 0;        // the line goes where it can
        fd_ = std::move(current);  // the old descriptor goes, and its lock with it
    }
}

void LogFile::unlock() {
    (void)::flock(fd_.get(), LOCK_UN);
}

bool LogFile::makeRoomFor(std::size_t incoming, std::uint64_t& size) {
    if (cap_ == 0 || !folder_ || size == kUnknownSize)
        return true;
    if (size + incoming <= cap_)
        return true;
    if (incoming > cap_ / 2)
        return false;  // never kept whole within the cap
    return cutToNewest(size, size);
}

bool LogFile::cutToNewest(std::uint64_t size, std::uint64_t& kept) {
    // The kept part starts with the first whole line of the file's newest half.
    std::vector<char> buffer(64 * 1024);
    std::uint64_t from = size > cap_ / 2 ? size - cap_ / 2 : 0;
    if (from > 0) {
        for (bool found = false; !found && from < size;) {
            const ssize_t n =
                ::pread(fd_.get(), buffer.data(), buffer.size(), static_cast<off_t>(from - 1));
            if (n <= 0)
                return false;
            const void* feed = std::memchr(buffer.data(), '\n', static_cast<std::size_t>(n));
            found = feed != nullptr;
            from += found
                        ? static_cast<std::uint64_t>(static_cast<const char*>(feed) - buffer.data())
                        : static_cast<std::uint64_t>(n);
        }
    }
    std::string temporary;
    UniqueFd fresh = makeCutFile(folder_->fd(), name_, temporary);  // 0600
    if (!fresh)
        return false;
    // Locked before it takes the path: a writer that opens it there waits for
    // the line this cut makes room for.
    (void)::flock(fresh.get(), LOCK_EX);
    const std::string note = "ERROR: " + formatLogTime(std::chrono::system_clock::now()) +
                             " Log: older lines removed to keep this file within " +
                             std::to_string(cap_) + " bytes\n";
    bool copied = writeAll(fresh.get(), note);
    std::uint64_t length = note.size();
    for (std::uint64_t at = from; copied && at < size;) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
        const ssize_t n = ::pread(fd_.get(), buffer.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        copied = n > 0 && writeAll(fresh.get(), {buffer.data(), static_cast<std::size_t>(n)});
        at += n > 0 ? static_cast<std::uint64_t>(n) : 0;
        length += n > 0 ? static_cast<std::uint64_t>(n) : 0;
    }
    // The lock on the file at the path keeps every other writer and cut out
    // from the read above to the rename: the cut holds every line before it.
    if (!copied ||
        ::renameat(folder_->fd(), temporary.c_str(), folder_->fd(), name_.c_str()) != 0) {
        ::unlinkat(folder_->fd(), temporary.c_str(), 0);
        return false;
    }
    fd_ = std::move(fresh);  // the old descriptor goes, and its lock with it
    kept = length;
    return true;
}

void LogFile::removeUnfinishedCuts() const {
    // The cut file of a process that ended half-way through a cut (the
    // helper's watchdog ends it at once) is never renamed. Read through a
    // descriptor of its own: a directory stream moves the one it reads.
    const std::string prefix = name_ + kCutSuffix;
    const int listing = ::openat(folder_->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), ::closedir);
    if (!dir) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name.size() == prefix.size() + kCutTag && name.substr(0, prefix.size()) == prefix)
            ::unlinkat(folder_->fd(), entry->d_name, 0);
    }
}

bool LogFile::writeWhole(std::string_view text, std::uint64_t size) {
    // The file ends where this write begins: every writer of the file, in this
    // process or another, and the upload's removal of shipped lines hold the
    // exclusive lock.
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd_.get(), text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    if (written == text.size())
        return true;
    // A cut line (a full disk) would glue itself to the next one: take it back.
    if (written > 0 && size != kUnknownSize)
        (void)::ftruncate(fd_.get(), static_cast<off_t>(size));
    return false;
}

std::string formatLogTime(std::chrono::system_clock::time_point when) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when) + kLocalUtcOffset;
    const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

void initLogger(int gate) {
    auto set = makeSet(gate, kCorePrefixes, nullptr, true);
    std::lock_guard lock(sets().mutex);
    sets().stdout_set = std::move(set);
}

void initKestoLogger(int gate, std::shared_ptr<LogFile> file) {
    auto set = makeSet(gate, kCorePrefixes, std::move(file), false);
    std::lock_guard lock(sets().mutex);
    sets().agent_set = std::move(set);
}

void initAppLogger(int gate, std::shared_ptr<LogFile> file) {
    auto set = makeSet(gate, kAppPrefixes, std::move(file), false);
    std::lock_guard lock(sets().mutex);
    sets().app_set = std::move(set);
}

void resetFileLoggers() {
    std::lock_guard lock(sets().mutex);
    sets().agent_set.reset();
    sets().app_set.reset();
}

void logMessage(int level, std::string_view message) {
    if (level < LogError || level > LogDebug)
        return;
    const std::string shown = shownMessage(message);
    std::shared_ptr<LoggerSet> out, file;
    {
        std::lock_guard lock(sets().mutex);
        out = sets().stdout_set;
        file = sets().agent_set;
    }
    writeTo(out, level, shown);
    writeTo(file, level, shown);
}

void logMessagef(int level, const char* format, ...) {
    if (level < LogError || level > LogDebug)
        return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message;
    if (length > 0) {
        message.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(message.data(), message.size(), format, args);
        message.resize(static_cast<size_t>(length));
    }
    va_end(args);
    logMessage(level, message);
}

bool appLogMessage(int level, std::string_view message) {
    std::shared_ptr<LoggerSet> app;
    {
        std::lock_guard lock(sets().mutex);
        app = sets().app_set;
    }
    if (!app)
        return false;
    writeTo(app, level, shownMessage(message));
    return true;
}

}  // namespace mirel
