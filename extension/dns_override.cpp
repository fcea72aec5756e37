#include "extension/dns_override.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "extension/helper_settings.h"
#include "platform/dns/dns_request_line.h"

namespace mirel::extension {

namespace {

using platform::DnsAnswerLine;
using platform::DnsRequestLine;

std::string toHex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (const unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

bool fromHex(const std::string& text, std::string& bytes) {
    if (text.size() % 2)
        return false;
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            return -1;
        };
        const int high = nibble(text[i]), low = nibble(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes += char(high * 16 + low);
    }
    return true;
}

// Holds an exclusive flock on a file for as long as it lives.
class snapshotLock {
  public:
    explicit snapshotLock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~snapshotLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool held() const { return fd_ >= 0; }

  private:
    int fd_;
};

struct snapshot {
    std::string backend;
    std::map<std::string, std::string> states;  // service -> captured state
};

// The kept snapshot; false with `why` when the file is unreadable.
bool readSnapshot(const std::string& path, snapshot& out, std::string& why) {
    std::ifstream in(path);
    if (!in)
        return true;  // nothing kept
    try {
        const auto doc = nlohmann::json::parse(in);
        out.backend = doc.at("backend").get<std::string>();
        for (const auto& [service, hex] : doc.at("services").items()) {
            std::string state;
            if (!platform::isServiceName(service) || !fromHex(hex.get<std::string>(), state)) {
                why = "a malformed entry in " + path;
                return false;
            }
            out.states[service] = state;
        }
    } catch (const nlohmann::json::exception& e) {
        why = "unreadable " + path + ": " + e.what();
        return false;
    }
    return true;
}

// Replaces the snapshot file atomically (removes it when nothing is kept).
std::string writeSnapshot(const std::string& path, const snapshot& kept) {
    if (kept.states.empty()) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return "cannot remove " + path + ": " + std::strerror(errno);
        return {};
    }
    nlohmann::json doc = {{"backend", kept.backend}, {"services", nlohmann::json::object()}};
    for (const auto& [service, state] : kept.states) doc["services"][service] = toHex(state);
    const std::string text = doc.dump(4) + "\n";
    const std::string temporary = path + ".new";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return "cannot write " + temporary + ": " + std::strerror(errno);
    const bool ok = ::fchmod(fd, 0600) == 0 &&
                    ::write(fd, text.data(), text.size()) == ssize_t(text.size()) &&
                    ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(temporary.c_str());
        return "cannot save " + path + ": " + why;
    }
    return {};
}

std::string failed(const std::string& why) {
    return DnsAnswerLine{DnsAnswerLine::Kind::Failed, {}, why}.format();
}

}  // namespace

dnsOverride::dnsOverride(platform::SystemDnsBackend& backend, std::string stateDirectory, Log log)
    : backend_(backend), directory_(std::move(stateDirectory)), log_(std::move(log)) {}

std::optional<std::string> dnsOverride::handleLine(std::string_view line) {
    if (line.substr(0, 4) != "dns " && line != "dns")
        return std::nullopt;
    std::string why;
    const auto request = DnsRequestLine::parse(line, why);
    if (!request) {
        log_("DNS: refused request -- " + why, true);
        return failed(why);
    }
    using Kind = DnsRequestLine::Kind;
    const auto active = backend_.activeServices();
    const bool known = std::find(active.begin(), active.end(), request->service) != active.end();
    switch (request->kind) {
        case Kind::Services:
            return DnsAnswerLine{DnsAnswerLine::Kind::Services, active, {}}.format();
        case Kind::Get: {
            if (!known)
                return failed("no active service " + request->service);
            std::vector<std::string> servers;
            if (auto error = backend_.readServers(request->service, servers); !error.empty())
                return failed(error);
            std::erase_if(servers, [](const auto& s) { return !platform::isIpLiteral(s); });
            return DnsAnswerLine{DnsAnswerLine::Kind::Servers, servers, {}}.format();
        }
        case Kind::Set: {
            if (!known)
                return failed("no active service " + request->service);
            const auto error = set(request->service, request->servers);
            return error.empty() ? DnsAnswerLine{}.format() : failed(error);
        }
        case Kind::Restore: {
            const auto error = restore(request->service);
            return error.empty() ? DnsAnswerLine{}.format() : failed(error);
        }
    }
    return failed("unknown request");
}

std::string dnsOverride::set(const std::string& service, const std::vector<std::string>& servers) {
    if (auto why = prepareLogDirectory(directory_); !why.empty())
        return "state directory -- " + why;
    snapshotLock lock(snapshotPath() + ".lock");
    if (!lock.held())
        return "cannot lock the DNS snapshot";
    snapshot kept;
    std::string why;
    if (!readSnapshot(snapshotPath(), kept, why))
        return why;
    if (!kept.states.empty() && kept.backend != backend_.name())
        return "the kept DNS state belongs to " + kept.backend;
    kept.backend = backend_.name();
    if (!kept.states.count(service)) {
        // Kept on disk before anything changes, so a crash cannot lose it.
        std::string state;
        if (auto error = backend_.captureState(service, state); !error.empty())
            return error;
        kept.states[service] = state;
        if (auto error = writeSnapshot(snapshotPath(), kept); !error.empty())
            return error;
    }
    if (auto error = backend_.writeServers(service, servers); !error.empty()) {
        log_("DNS: cannot set the servers of " + service + " -- " + error, true);
        return error;
    }
    std::string list;
    for (const auto& s : servers) list += " " + s;
    log_("DNS: " + service + " now uses" + (list.empty() ? std::string(" no servers") : list),
         false);
    return {};
}

std::string dnsOverride::restore(const std::string& service) {
    if (::access(directory_.c_str(), F_OK) != 0)
        return {};  // nothing was ever kept
    snapshotLock lock(snapshotPath() + ".lock");
    if (!lock.held())
        return "cannot lock the DNS snapshot";
    snapshot kept;
    std::string why;
    if (!readSnapshot(snapshotPath(), kept, why))
        return why;
    const auto it = kept.states.find(service);
    if (it == kept.states.end())
        return {};  // nothing changed, or put back already
    if (kept.backend != backend_.name())
        return "the kept DNS state belongs to " + kept.backend;
    if (auto error = backend_.restoreState(service, it->second); !error.empty()) {
        log_("DNS: cannot put back the servers of " + service + " -- " + error, true);
        return error;
    }
    kept.states.erase(it);
    log_("DNS: " + service + " has its own servers again", false);
    return writeSnapshot(snapshotPath(), kept);
}

std::string dnsOverride::restoreAll() {
    if (::access(directory_.c_str(), F_OK) != 0)
        return {};
    snapshot kept;
    std::string why;
    {
        snapshotLock lock(snapshotPath() + ".lock");
        if (!readSnapshot(snapshotPath(), kept, why))
            return why;
    }
    std::string errors;
    for (const auto& [service, state] : kept.states)
        if (auto error = restore(service); !error.empty())
            errors += (errors.empty() ? "" : "; ") + service + ": " + error;
    return errors;
}

bool dnsOverride::active() const {
    snapshot kept;
    std::string why;
    return readSnapshot(snapshotPath(), kept, why) && !kept.states.empty();
}

std::string defaultDnsStateDirectory() {
    if (const char* dir = std::getenv("VELMORA_TUNNEL_STATE_DIR"); dir && dir[0] == '/')
        return dir;
    if (::geteuid() == 0)
        return "/var/lib/velmora-tunnel";
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/velmora-tunnel";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/state/velmora-tunnel";
}

}  // namespace mirel::extension

namespace mirel::extension {

bool takeDnsArguments(std::vector<std::string>& args, dnsArguments& out, std::string& error) {
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--restore-dns") {
            out.restoreOnly = true;
        } else if (args[i] == "--dns-state-dir") {
            if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1][0] != '/') {
                error = "--dns-state-dir needs an absolute path";
                return false;
            }
            out.stateDirectory = args[++i];
        } else {
            rest.push_back(args[i]);
        }
    }
    if (out.stateDirectory.empty())
        out.stateDirectory = defaultDnsStateDirectory();
    args = std::move(rest);
    return true;
}

}  // namespace mirel::extension
