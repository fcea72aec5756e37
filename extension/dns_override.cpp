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
#include "extension/installed_state.h"
#include "extension/state_origin.h"
#include "mirel/base/fd_write.h"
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

// Held around each access to the snapshot's folder: the way into a folder of
// root's alone when `rootOnly`, nothing otherwise.
std::shared_ptr<void> stateAccess(bool rootOnly) {
    return rootOnly ? reachInstalledState() : nullptr;
}

// Holds an exclusive flock on a file for as long as it lives.
class snapshotLock {
  public:
    snapshotLock(const std::string& path, bool rootOnly) {
        {
            const auto access = stateAccess(rootOnly);
            fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        }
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
    int fd_ = -1;
};

// What is kept, per backend: a backend that is gone for a while (resolved
// stopped) keeps its entries until it is back, while another one is used.
struct snapshot {
    std::map<std::string, std::map<std::string, std::string>> backends;  // -> service -> state
    // Where it was kept (inode 0: not recorded, as an earlier helper wrote it),
    // and since when (an earlier helper's file: its last change).
    networkNamespaceIdentity origin;
    std::optional<keptMoment> taken;

    bool empty() const {
        return std::all_of(backends.begin(), backends.end(),
                           [](const auto& b) { return b.second.empty(); });
    }
};

nlohmann::json toJson(const networkNamespaceIdentity& ns) {
    return {
        {"bootId", ns.bootId}, {"inode", ns.inode}, {"cookie", ns.cookie}, {"initial", ns.initial}};
}

nlohmann::json toJson(const keptMoment& moment) {
    return {{"bootId", moment.bootId},
            {"sinceBoot", moment.sinceBoot},
            {"wallClock", moment.wallClock}};
}

// Where and since when the snapshot `doc` was kept, when it says so; throws
// on a value of the wrong type. `changed` is the file's last change.
void readOrigin(const nlohmann::json& doc, const struct stat& changed, snapshot& out) {
    if (doc.contains("namespace")) {
        const auto& ns = doc.at("namespace");
        out.origin = {ns.at("bootId").get<std::string>(), ns.at("inode").get<std::uint64_t>(),
                      ns.at("cookie").get<std::uint64_t>(), ns.at("initial").get<bool>()};
    }
    if (doc.contains("taken")) {
        const auto& at = doc.at("taken");
        out.taken =
            keptMoment{at.at("bootId").get<std::string>(), at.at("sinceBoot").get<std::uint64_t>(),
                       at.at("wallClock").get<std::int64_t>()};
    } else {
        out.taken = keptMoment{
            {}, 0, std::int64_t(changed.st_mtim.tv_sec) * 1000000000 + changed.st_mtim.tv_nsec};
    }
}

bool readStates(const nlohmann::json& services, std::map<std::string, std::string>& out) {
    for (const auto& [service, hex] : services.items()) {
        std::string state;
        if (!platform::isServiceName(service) || !fromHex(hex.get<std::string>(), state))
            return false;
        out[service] = state;
    }
    return true;
}

// The kept snapshot; false with `why` when the file is unreadable.
bool readSnapshot(const std::string& path, snapshot& out, std::string& why, bool rootOnly) {
    const auto access = stateAccess(rootOnly);
    // Whether the file is there is asked by opening it: access() judges with
    // the real user's rights, to whom root's folder is closed even while the
    // raised capabilities open the file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT)
        return true;  // nothing kept
    if (fd < 0) {
        why = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buffer, std::size_t(n));
    const int readError = errno;
    struct stat changed {};
    ::fstat(fd, &changed);
    ::close(fd);
    if (n < 0) {
        why = "cannot read " + path + ": " + std::strerror(readError);
        return false;
    }
    try {
        const auto doc = nlohmann::json::parse(text);
        bool ok = true;
        if (doc.contains("backends")) {
            for (const auto& [backend, services] : doc.at("backends").items())
                ok = ok && readStates(services, out.backends[backend]);
        } else {  // one backend, as written before
            ok = readStates(doc.at("services"), out.backends[doc.at("backend").get<std::string>()]);
        }
        readOrigin(doc, changed, out);
        if (!ok) {
            why = "a malformed entry in " + path;
            return false;
        }
    } catch (const nlohmann::json::exception& e) {
        why = "unreadable " + path + ": " + e.what();
        return false;
    }
    return true;
}

// Moves a snapshot whose namespace is gone out of the way, to a name no
// snapshot has (`path`.gone, else .gone.2 and on), in the same folder: what it
// kept went with that namespace, and a copy stays for the administrator to
// read. Empty on success with `aside` set, else why not. The caller holds the
// snapshot's lock, so no one else moves it meanwhile.
std::string moveAside(const std::string& path, bool rootOnly, std::string& aside) {
    constexpr int kNames = 100;
    const auto access = stateAccess(rootOnly);
    for (int n = 1; n <= kNames; ++n) {
        aside = path + ".gone" + (n == 1 ? std::string() : "." + std::to_string(n));
        struct stat st {};
        if (::lstat(aside.c_str(), &st) == 0)
            continue;
        if (errno != ENOENT)
            return "cannot inspect " + aside + ": " + std::strerror(errno);
        if (::rename(path.c_str(), aside.c_str()) != 0)
            return "cannot move " + path + " to " + aside + ": " + std::strerror(errno);
        return {};
    }
    return "cannot move " + path + " aside: " + std::to_string(kNames) + " copies are there";
}

// The snapshot read under its lock, which is held for as long as this lives.
// One kept in another network namespace is not read: it is that namespace's
// to put back, never this one's to use or change. One kept in a namespace
// known to be gone is moved aside, once, and nothing is kept here: nothing
// can put it back, and it must not stop anything.
struct lockedSnapshot {
    lockedSnapshot(const std::string& path, bool rootOnly, const dnsOverride::Log& log)
        : lock(path + ".lock", rootOnly) {
        if (!lock.held()) {
            why = "cannot lock the DNS snapshot";
            return;
        }
        if (!readSnapshot(path, kept, why, rootOnly) || kept.empty())
            return;
        origin = judgeKeptNamespace(kept.origin, thisNetworkNamespace());
        if (origin.kind == keptNamespace::Kind::Another) {
            why = path + " stays kept: " + origin.why;
        } else if (origin.kind == keptNamespace::Kind::Gone) {
            std::string aside;
            if (auto error = moveAside(path, rootOnly, aside); !error.empty()) {
                why = path + " stays kept: " + origin.why + ", and " + error;
                return;
            }
            if (log)
                log("DNS: " + path + " moved to " + aside + ": " + origin.why +
                        ", and what it kept went with it",
                    true);
            kept = snapshot{};
        }
    }
    bool read() const { return why.empty(); }

    snapshotLock lock;
    snapshot kept;
    keptNamespace origin;  // where what it held was kept
    std::string why;       // why it is not read
};

// Replaces the snapshot file atomically (removes it when nothing is kept).
std::string writeSnapshot(const std::string& path, const snapshot& kept, bool rootOnly) {
    const auto access = stateAccess(rootOnly);
    if (kept.empty()) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return "cannot remove " + path + ": " + std::strerror(errno);
        return {};
    }
    nlohmann::json doc = {{"namespace", toJson(thisNetworkNamespace())},
                          {"taken", toJson(kept.taken.value_or(momentNow()))},
                          {"backends", nlohmann::json::object()}};
    for (const auto& [backend, states] : kept.backends)
        for (const auto& [service, state] : states)
            doc["backends"][backend][service] = toHex(state);
    const std::string text = doc.dump(4) + "\n";
    const std::string temporary = path + ".new";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return "cannot write " + temporary + ": " + std::strerror(errno);
    const bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(temporary.c_str());
        return "cannot save " + path + ": " + why;
    }
    return {};
}

// After a failed first change: what the change left is put back, and the entry
// goes, so a later restore has nothing to fail on. It stays only when the
// service is changed and cannot be put back.
void dropFailedCapture(platform::SystemDnsBackend& backend, const dnsOverride::Log& log,
                       const std::string& path, bool rootOnly, snapshot& kept,
                       const std::string& service) {
    auto& states = kept.backends[backend.name()];
    std::string now;
    const bool unchanged = backend.captureState(service, now).empty() && now == states.at(service);
    if (!unchanged) {
        if (auto error = backend.restoreState(service, states.at(service)); !error.empty()) {
            log("DNS: cannot put back the servers of " + service + " -- " + error, true);
            return;
        }
    }
    states.erase(service);
    if (auto error = writeSnapshot(path, kept, rootOnly); !error.empty())
        log("DNS: " + error, true);
}

std::string failed(const std::string& why) {
    return DnsAnswerLine{DnsAnswerLine::Kind::Failed, {}, why}.format();
}

}  // namespace

dnsOverride::dnsOverride(platform::SystemDnsBackend& backend, std::string stateDirectory, Log log)
    : dnsOverride(backend, location{std::move(stateDirectory)}, std::move(log)) {}

dnsOverride::dnsOverride(platform::SystemDnsBackend& backend, location where, Log log)
    : backend_(backend), where_(std::move(where)), log_(std::move(log)) {}

bool dnsOverride::directoryExists() const {
    return ::access(where_.directory.c_str(), F_OK) == 0;
}

std::string dnsOverride::whyNotTrusted() const {
    // Root's installed folder is checked where it is reached; any other is
    // judged as the change that made it judged it.
    if (where_.rootOnly)
        return {};
    if (std::string why = prepareLogDirectory(where_.directory); !why.empty())
        return "state directory -- " + why;
    return {};
}

std::optional<std::string> dnsOverride::handleLine(std::string_view line, std::string* refusal) {
    if (!platform::isDnsLine(line))
        return std::nullopt;
    std::string why;
    const auto request = DnsRequestLine::parse(line, why);
    if (!request) {
        if (refusal)
            *refusal = "DNS: refused request -- " + why;
        else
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
            std::erase_if(servers, [](const auto& s) { return !isIpAddress(s); });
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

std::string dnsOverride::set(const std::string& service,
                             const std::vector<std::string>& requested) {
    // A server the backend cannot use is left out, never the whole override:
    // systemd-resolved refuses a whole list for one address it will not take.
    std::vector<std::string> servers;
    for (const auto& server : requested) {
        if (const auto why = backend_.refusal(service, server); !why.empty())
            log_("DNS: left out " + server + " for " + service + " -- " + why, true);
        else
            servers.push_back(server);
    }
    if (servers.empty() && !requested.empty())
        return "none of the DNS servers can serve " + service;
    if (auto why = where_.rootOnly ? checkInstalledStateDirectory(where_.directory)
                                   : prepareLogDirectory(where_.directory);
        !why.empty())
        return "state directory -- " + why;
    lockedSnapshot locked(snapshotPath(), where_.rootOnly, log_);
    if (!locked.read())
        return locked.why;
    snapshot& kept = locked.kept;
    auto& states = kept.backends[backend_.name()];
    const bool fresh = !states.count(service);
    // Kept on disk before anything changes, so a crash cannot lose it: the
    // capture, or what the last write left forgotten (a crash in the write
    // then puts back whatever differs).
    std::string state = fresh ? std::string() : states[service];
    if (auto error =
            fresh ? backend_.captureState(service, state) : backend_.prepareWrite(service, state);
        !error.empty())
        return error;
    if (fresh || state != states[service]) {
        states[service] = state;
        if (auto error = writeSnapshot(snapshotPath(), kept, where_.rootOnly); !error.empty())
            return error;
    }
    if (auto error = backend_.writeServers(service, servers); !error.empty()) {
        log_("DNS: cannot set the servers of " + service + " -- " + error, true);
        if (fresh)
            dropFailedCapture(backend_, log_, snapshotPath(), where_.rootOnly, kept, service);
        return error;
    }
    // What the write left, so the restore can tell it from a later change by
    // another program. Without it the restore puts back whatever differs.
    if (auto error = backend_.noteWritten(service, state); !error.empty())
        log_("DNS: " + service + ": cannot note what was set -- " + error, true);
    else if (state != states[service]) {
        states[service] = state;
        if (auto why = writeSnapshot(snapshotPath(), kept, where_.rootOnly); !why.empty())
            log_("DNS: " + why, true);
    }
    if (const auto note = backend_.takeNote(); !note.empty())
        log_("DNS: " + service + ": " + note, true);
    std::string list;
    for (const auto& s : servers) list += " " + s;
    log_("DNS: " + service + " now uses" + (list.empty() ? std::string(" no servers") : list),
         false);
    return {};
}

std::string dnsOverride::restore(const std::string& service) {
    if (!directoryExists())
        return {};  // nothing was ever kept
    if (auto why = whyNotTrusted(); !why.empty())
        return why;
    lockedSnapshot locked(snapshotPath(), where_.rootOnly, log_);
    if (!locked.read())
        return locked.why;
    snapshot& kept = locked.kept;
    auto& states = kept.backends[backend_.name()];
    const auto it = states.find(service);
    if (it == states.end())
        return {};  // nothing changed, or put back already
    if (auto error = backend_.restoreState(service, it->second); !error.empty()) {
        log_("DNS: cannot put back the servers of " + service + " -- " + error, true);
        return error;
    }
    states.erase(it);
    if (const auto note = backend_.takeNote(); !note.empty())
        log_("DNS: " + service + ": " + note, false);
    else
        log_("DNS: " + service + " has its own servers again", false);
    return writeSnapshot(snapshotPath(), kept, where_.rootOnly);
}

std::string dnsOverride::restoreAll() {
    if (!directoryExists())
        return {};
    if (auto why = whyNotTrusted(); !why.empty())
        return why;
    snapshot kept;
    {
        lockedSnapshot locked(snapshotPath(), where_.rootOnly, log_);
        if (!locked.read())
            return locked.why;
        kept = std::move(locked.kept);
    }
    std::string errors;
    const auto note = [&errors](const std::string& text) {
        errors += (errors.empty() ? "" : "; ") + text;
    };
    for (const auto& [backend, states] : kept.backends) {
        if (backend != backend_.name()) {
            if (!states.empty())
                note("what " + backend + " had stays kept until it serves this system again");
            continue;
        }
        for (const auto& [service, state] : states)
            if (auto error = restore(service); !error.empty())
                note(service + ": " + error);
    }
    return errors;
}

std::optional<keptNamespace> dnsOverride::settle() {
    if (!directoryExists())
        return std::nullopt;
    lockedSnapshot locked(snapshotPath(), where_.rootOnly, log_);
    if (!locked.read())
        return keptNamespace{keptNamespace::Kind::Another, locked.why};
    if (locked.kept.empty())
        return std::nullopt;
    return locked.origin;
}

bool dnsOverride::active() const {
    snapshot kept;
    std::string why;
    return readSnapshot(snapshotPath(), kept, why, where_.rootOnly) && !kept.empty();
}

std::optional<keptMoment> dnsOverride::takenAt() const {
    snapshot kept;
    std::string why;
    if (!readSnapshot(snapshotPath(), kept, why, where_.rootOnly) || kept.empty())
        return std::nullopt;
    return kept.taken;
}

std::string restoreNewestFirst(platform::SystemDnsBackend& backend,
                               const std::vector<dnsOverride::location>& kept,
                               const dnsOverride::Log& log) {
    struct taken {
        dnsOverride::location where;
        keptMoment at;
    };
    std::vector<taken> order;
    // One that cannot be read goes last, and says why.
    for (const auto& where : kept)
        order.push_back({where, dnsOverride(backend, where, log).takenAt().value_or(keptMoment{})});
    const std::string boot = currentBootId();
    std::stable_sort(order.begin(), order.end(), [&boot](const taken& a, const taken& b) {
        return keptAfter(a.at, b.at, boot);
    });
    std::string why;
    for (const auto& [where, at] : order)
        if (const std::string error = dnsOverride(backend, where, log).restoreAll(); !error.empty())
            why += (why.empty() ? "" : "; ") + where.fileName + ": " + error;
    return why;
}

std::vector<dnsOverride::location> installedSnapshotsOfThisNamespace(
    platform::SystemDnsBackend& backend, const dnsOverride::Log& log) {
    std::vector<installedStateFile> files;
    {
        const auto access = reachInstalledState();
        files = installedStateFiles("dns-snapshot", ".json");
    }
    const std::string here = networkNamespaceId();
    std::vector<dnsOverride::location> ours;
    for (const auto& [name, netns] : files) {
        dnsOverride::location where{kInstalledStateDirectory, name, true};
        if (netns == here) {
            ours.push_back(std::move(where));
            continue;
        }
        dnsOverride other(backend, where, log);
        if (const auto kept = other.settle())
            log("DNS: " + (kept->kind == keptNamespace::Kind::Another
                               ? kept->why
                               : other.snapshotPath() +
                                     " stays kept: it was kept for another network namespace (" +
                                     netns + ")"),
                false);
    }
    return ours;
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

dnsOverride::location installedDnsStateLocation(unsigned uid) {
    return {kInstalledStateDirectory, installedStateFileName("dns-snapshot", uid, ".json"), true};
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
            out.state.directory = args[++i];
        } else {
            rest.push_back(args[i]);
        }
    }
    if (runsWithFileCapabilities()) {
        // The snapshot is written back with raised capabilities: its folder is
        // never one the member chose.
        const char* variable = std::getenv("VELMORA_TUNNEL_STATE_DIR");
        if (!out.state.directory.empty() || (variable && *variable)) {
            error = std::string(out.state.directory.empty() ? "VELMORA_TUNNEL_STATE_DIR"
                                                            : "--dns-state-dir") +
                    " is refused: the installed helper keeps its state in " +
                    kInstalledStateDirectory;
            return false;
        }
        out.state = installedDnsStateLocation(::getuid());
    } else if (out.state.directory.empty()) {
        out.state.directory = defaultDnsStateDirectory();
    }
    args = std::move(rest);
    return true;
}

}  // namespace mirel::extension
