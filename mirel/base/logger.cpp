#include "mirel/base/logger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace mirel {
namespace {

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

}  // namespace

std::shared_ptr<LogFile> LogFile::open(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd)
        return nullptr;
    return std::make_shared<LogFile>(std::move(fd));
}

void LogFile::append(std::string_view line) {
    std::lock_guard lock(mutex_);
    // A failing flock (a file system without locks) still writes the line.
    const bool locked = ::flock(fd_.get(), LOCK_SH) == 0;
    // Write errors are not reported: a line that cannot be written is lost.
    while (!line.empty()) {
        const ssize_t n = ::write(fd_.get(), line.data(), line.size());
        if (n <= 0)
            break;
        line.remove_prefix(static_cast<size_t>(n));
    }
    if (locked)
        ::flock(fd_.get(), LOCK_UN);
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
    const std::string masked = hideSecretField(message);
    std::shared_ptr<LoggerSet> out, file;
    {
        std::lock_guard lock(sets().mutex);
        out = sets().stdout_set;
        file = sets().agent_set;
    }
    writeTo(out, level, masked);
    writeTo(file, level, masked);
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
    writeTo(app, level, hideSecretField(message));
    return true;
}

}  // namespace mirel
