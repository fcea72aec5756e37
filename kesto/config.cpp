/*
 * Builds the default configuration: a user agent from uname output and the compiler, a stdout
 * logger with a date lead, and a credentials provider that reads the configuration's own key
 * fields on each call. WriteLog formats printf-style text, filters it by level and passes the
 * tagged line to Logger. runUname spawns uname without a shell and captures its combined output
 * through a pipe.
 */
#include "kesto/config.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "mirel/base/unique_fd.h"

extern char** environ;

namespace kesto {
namespace {

constexpr const char* kProduct = "kesto-cpp";
constexpr const char* kVersion = "1.0.0";

// Reads the configuration's key fields at the moment of each call, so a change
// is seen by every later request.
class defaultCredentials : public Credentials {
  public:
    explicit defaultCredentials(const Config* config) : config_(config) {}
    std::string GetAccessKeyID() const override { return config_->AccessKeyID; }
    std::string GetAccessKeySecret() const override { return config_->AccessKeySecret; }
    std::string GetSecurityToken() const override { return config_->SecurityToken; }

  private:
    // Not owning: it points at the Config built in getDefaultKestoConfig.
    const Config* config_;
};

// Owned by the configuration it reads, so it never outlives it.
class defaultCredentialsProvider : public CredentialsProvider {
  public:
    explicit defaultCredentialsProvider(const Config* config) : config_(config) {}
    std::unique_ptr<Credentials> GetCredentials() const override {
        return std::make_unique<defaultCredentials>(config_);
    }

  private:
    const Config* config_;
};

void writeToStdout(const std::string& line) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char lead[32];
    // The lead "YYYY/MM/DD HH:MM:SS " is 20 characters, within the 32-byte buffer. No newline is
    // added, so the line must bring its own.
    std::strftime(lead, sizeof lead, "%Y/%m/%d %H:%M:%S ", &local);
    std::cout << (lead + line) << std::flush;
}

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Runs `uname <flag>` with an argument vector; stdout and stderr combined.
bool runUname(const char* flag, std::string* out) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child, apart from the dup2 copies on stdout and
    // stderr.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    mirel::UniqueFd readEnd(fds[0]);
    mirel::UniqueFd writeEnd(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    char name[] = "uname";
    char arg[4] = {};
    // The flag is copied because argv needs non-const strings; "-s", "-r" and "-m" fit with the
    // terminator.
    std::snprintf(arg, sizeof arg, "%s", flag);
    char* argv[] = {name, arg, nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "uname", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must close before reading, or read would never see end of file after
    // uname exits.
    writeEnd.reset();
    if (rc != 0)
        return false;
    std::string text;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n > 0) {
            // Collection stops growing once 4096 bytes are held, but reading goes on draining the
            // pipe so uname can finish.
            if (text.size() < 4096)
                text.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A failed spawn, a signal or a nonzero exit makes the caller use its fallback value.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    *out = trim(text);
    return true;
}

}  // namespace

void Config::WriteLog(int level, const char* format, ...) const {
    if (LogLevel < level || !Logger)
        return;
    static const char* const kTags[] = {"", "[error]", "[warn]", "[info]", "[debug]"};
    // Levels outside 1..4 would index past kTags, so they are dropped.
    if (level < 1 || level > 4)
        return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first vsnprintf, on a copy of the arguments, only measures. The second writes size
    // characters plus the terminator, hence size + 1.
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    Logger(kTags[level] + text);
}

std::unique_ptr<Credentials> Config::GetCredentials() const {
    return CredentialsProvider->GetCredentials();
}

std::shared_ptr<Config> getDefaultKestoConfig() {
    auto config = std::make_shared<Config>();
    config->UserAgent = userAgent();
    config->Logger = writeToStdout;
    // The provider keeps config.get(), a pointer to the config that holds it.
    config->CredentialsProvider = std::make_shared<defaultCredentialsProvider>(config.get());
    return config;
}

sysInfo getSysInfo() {
    sysInfo info;
    if (!runUname("-s", &info.name))
        info.name = "darwin";
    if (!runUname("-r", &info.release))
        info.release = "-";
    if (!runUname("-m", &info.machine))
        info.machine = "amd64";
    return info;
}

std::string userAgent() {
    const sysInfo info = getSysInfo();
#if defined(__clang__)
    const std::string runtime = std::string("clang") + __clang_version__;
#elif defined(__GNUC__)
    const std::string runtime = std::string("gcc") + __VERSION__;
#else
    const std::string runtime = "c++";
#endif
    return std::string(kProduct) + "/" + kVersion + " (" + info.name + "/" + info.release + "/" +
           info.machine + ";" + runtime + ")";
}

}  // namespace kesto
