// /etc/resolv.conf as one DNS service. Changes replace the file atomically
// (a new file renamed over it); where the file is a mount point (ip netns exec,
// containers) a rename cannot replace it and the whole text is written in place.
//
// The installed helper runs as its user, a member of the helper's group, and
// holds CAP_DAC_OVERRIDE and CAP_CHOWN in its permitted set only: they are
// raised just around a change of the file (writing in its root-owned folder,
// and giving the new file the old one's owner) and lowered right after.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

#include "mirel/base/fd_write.h"
#include "platform/dns/dns_backend.h"
#include "platform/privileges/linux/raised_capabilities.h"

namespace mirel::platform {

namespace {

constexpr const char* kService = "resolv.conf";
constexpr std::size_t kMaxFileBytes = 1 << 20;
constexpr char kMissing = '0';  // first byte of a captured state: the file did not exist
constexpr char kPresent = '1';

std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The file's bytes; false with `why` when it cannot be read (missing: `exists` false).
bool readFile(const std::string& path, std::string& text, bool& exists, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        exists = false;
        if (errno == ENOENT) {
            text.clear();
            return true;
        }
        why = errnoText("cannot read " + path);
        return false;
    }
    exists = true;
    text.clear();
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = errnoText("cannot read " + path);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        text.append(chunk, std::size_t(n));
        if (text.size() > kMaxFileBytes) {
            why = path + " is too large";
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

// Replaces the file at `path` with `text`, keeping its mode and owner.
std::string replaceFile(const std::string& requested, const std::string& text) {
    const RaisedCapabilities raised{CAP_DAC_OVERRIDE, CAP_CHOWN};
    // A symbolic link (as to a resolver's own file) is followed, not replaced.
    char resolved[PATH_MAX];
    const std::string path = ::realpath(requested.c_str(), resolved) ? resolved : requested;
    struct stat info {};
    const bool existed = ::stat(path.c_str(), &info) == 0;
    const mode_t mode = existed ? (info.st_mode & 07777) : 0644;
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    if (!existed && ::stat(dir.c_str(), &info) != 0)
        return errnoText("cannot write beside " + path);
    std::string temporary = dir + "/.resolv.conf.velmora.XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd >= 0) {
        // A new file belongs to its maker: it gets the old file's owner (or the
        // folder's), never the helper's user.
        const bool owned = ::fchown(fd, info.st_uid, info.st_gid) == 0;
        const bool ok = owned && ::fchmod(fd, mode) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
        ::close(fd);
        if (ok && ::rename(temporary.c_str(), path.c_str()) == 0)
            return {};
        const int saved = errno;
        ::unlink(temporary.c_str());
        if (ok && saved != EBUSY && saved != EXDEV) {
            errno = saved;
            return errnoText("cannot replace " + path);
        }
    } else if (errno != EROFS && errno != EACCES) {
        return errnoText("cannot write beside " + path);
    }
    // A mount point: one write of the whole text over the same file.
    const int in = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return errnoText("cannot write " + path);
    const bool ok = ::ftruncate(in, 0) == 0 && writeAll(in, text) && ::fsync(in) == 0;
    const int saved = errno;
    ::close(in);
    errno = saved;
    return ok ? std::string() : errnoText("cannot write " + path);
}

// For a "nameserver" line, the server it names (empty when none); std::nullopt
// for any other line.
std::optional<std::string> nameserverOf(const std::string& line) {
    std::istringstream words(line);
    std::string keyword, server;
    if (!(words >> keyword) || keyword != "nameserver")
        return std::nullopt;
    words >> server;
    return server;
}

std::vector<std::string> nameservers(const std::string& text) {
    std::vector<std::string> servers;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (const auto server = nameserverOf(line); server && !server->empty())
            servers.push_back(*server);
    return servers;
}

class ResolvConfBackend final : public SystemDnsBackend {
  public:
    explicit ResolvConfBackend(std::string path) : path_(std::move(path)) {}

    std::string name() const override { return "resolv.conf"; }

    std::vector<std::string> activeServices() override { return {kService}; }

    std::string readServers(const std::string& service,
                            std::vector<std::string>& servers) override {
        std::string text;
        bool exists = false;
        if (auto why = readFileOf(service, text, exists); !why.empty())
            return why;
        servers = nameservers(text);
        return {};
    }

    // The given servers first, in order, then every other line as it was.
    std::string writeServers(const std::string& service,
                             const std::vector<std::string>& servers) override {
        std::string text;
        bool exists = false;
        if (auto why = readFileOf(service, text, exists); !why.empty())
            return why;
        for (const auto& server : servers)
            if (!isIpLiteral(server))
                return "not an IP address: " + server;
        std::string next;
        for (const auto& server : servers) next += "nameserver " + server + "\n";
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line))
            if (!nameserverOf(line))
                next += line + "\n";
        return replaceFile(path_, next);
    }

    std::string captureState(const std::string& service, std::string& state) override {
        std::string text;
        bool exists = false;
        if (auto why = readFileOf(service, text, exists); !why.empty())
            return why;
        state = (exists ? kPresent : kMissing) + text;
        return {};
    }

    std::string restoreState(const std::string& service, const std::string& state) override {
        if (service != kService)
            return "no service " + service;
        if (state.empty() || (state[0] != kPresent && state[0] != kMissing))
            return "not a captured state";
        if (state[0] == kMissing) {
            const RaisedCapabilities raised{CAP_DAC_OVERRIDE};
            if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
                return errnoText("cannot remove " + path_);
            return {};
        }
        return replaceFile(path_, state.substr(1));
    }

  private:
    // The file's bytes when `service` is this backend's one; else, or when the
    // file cannot be read, why not.
    std::string readFileOf(const std::string& service, std::string& text, bool& exists) const {
        if (service != kService)
            return "no service " + service;
        std::string why;
        if (!readFile(path_, text, exists, why))
            return why;
        return {};
    }

    std::string path_;
};

}  // namespace

std::unique_ptr<SystemDnsBackend> createResolvConfBackend(std::string path) {
    return std::make_unique<ResolvConfBackend>(std::move(path));
}

std::unique_ptr<SystemDnsBackend> createSystemDnsBackend(std::function<std::string()> tunnelLink) {
    if (auto resolved = createResolvedBackend(std::move(tunnelLink)))
        return resolved;
    return createResolvConfBackend();
}

}  // namespace mirel::platform
