// /etc/resolv.conf as one DNS service. Changes replace the file atomically
// (a new file renamed over it); where the file is a mount point (ip netns exec,
// containers) a rename cannot replace it and the whole text is written in place.
// What is kept and put back is what was at the path itself: nothing, a
// symbolic link with its text (a resolver's stub link, also while its target
// is missing), or a file with its bytes and mode. While the servers are
// overridden a link is replaced by a file; the link comes back at the restore,
// and the file it names is never written.
//
// The installed helper runs as its user, a member of the helper's group, and
// holds CAP_DAC_OVERRIDE and CAP_CHOWN in its permitted set only: they are
// raised just around a change of the file (writing in its root-owned folder,
// and giving the new file the old one's owner) and lowered right after
// (file_entry.h).
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/dns/dns_backend.h"
#include "platform/dns/linux/file_entry.h"

namespace mirel::platform {

namespace {

constexpr const char* kService = "resolv.conf";
// The first byte of a captured state.
constexpr char kMissing = '0';  // nothing was there
constexpr char kPresent = '1';  // a file, its bytes follow (kept before modes were)
constexpr char kFile = 'F';     // a file: four octal digits of its mode, then its bytes
constexpr char kLink = 'L';     // a symbolic link: its text follows
constexpr std::size_t kModeDigits = 4;
// What a write left, around a captured state: 'W', the captured state's length
// in decimal, ':', the captured state, then the bytes the write left at the path.
constexpr char kWritten = 'W';

// A state split into what was captured and what the last write left (nullopt:
// not known). False when it is malformed.
bool splitWritten(const std::string& state, std::string& captured,
                  std::optional<std::string>& left) {
    if (state.empty() || state[0] != kWritten) {
        captured = state;
        left.reset();
        return true;
    }
    const auto colon = state.find(':');
    if (colon == std::string::npos || colon == 1 || colon > 10)
        return false;
    std::size_t size = 0;
    for (std::size_t i = 1; i < colon; ++i) {
        if (state[i] < '0' || state[i] > '9')
            return false;
        size = size * 10 + std::size_t(state[i] - '0');
    }
    if (size > state.size() - colon - 1)
        return false;
    captured = state.substr(colon + 1, size);
    left = state.substr(colon + 1 + size);
    return true;
}

std::string encodeState(const fileEntry& entry) {
    switch (entry.kind) {
        case fileEntry::Kind::Missing:
            return std::string(1, kMissing);
        case fileEntry::Kind::Link:
            return kLink + entry.linkTarget;
        case fileEntry::Kind::File: {
            char mode[kModeDigits + 1];
            std::snprintf(mode, sizeof mode, "%04o", entry.mode.value_or(0644) & 07777);
            return kFile + std::string(mode) + entry.bytes;
        }
    }
    return {};
}

bool decodeState(const std::string& state, fileEntry& out) {
    if (state.empty())
        return false;
    fileEntry entry;
    switch (state[0]) {
        case kMissing:
            if (state.size() != 1)
                return false;
            break;
        case kPresent:
            entry.kind = fileEntry::Kind::File;
            entry.bytes = state.substr(1);
            break;
        case kFile: {
            if (state.size() < 1 + kModeDigits)
                return false;
            unsigned mode = 0;
            for (std::size_t i = 1; i <= kModeDigits; ++i) {
                if (state[i] < '0' || state[i] > '7')
                    return false;
                mode = mode * 8 + unsigned(state[i] - '0');
            }
            entry.kind = fileEntry::Kind::File;
            entry.mode = mode;
            entry.bytes = state.substr(1 + kModeDigits);
            break;
        }
        case kLink:
            if (state.size() < 2 || state.find('\0') != std::string::npos)
                return false;
            entry.kind = fileEntry::Kind::Link;
            entry.linkTarget = state.substr(1);
            break;
        default:
            return false;
    }
    out = std::move(entry);
    return true;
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

    // A pushed server that no other host answers at (loopback, "this network",
    // multicast, broadcast) is left out, as systemd-resolved and the desktop
    // program leave it out. A restore still writes back whatever the file had.
    std::string refusal(const std::string&, const std::string& server) override {
        return dnsServerRefusal(server);
    }

    std::string readServers(const std::string& service,
                            std::vector<std::string>& servers) override {
        fileEntry entry;
        if (auto why = readEntryOf(service, entry); !why.empty())
            return why;
        servers = nameservers(entry.bytes);
        return {};
    }

    // The given servers first, in order, then every other line as it was.
    std::string writeServers(const std::string& service,
                             const std::vector<std::string>& servers) override {
        fileEntry entry;
        if (auto why = readEntryOf(service, entry); !why.empty())
            return why;
        for (const auto& server : servers)
            if (!isIpAddress(server))
                return "not an IP address: " + server;
        std::string next;
        for (const auto& server : servers) next += "nameserver " + server + "\n";
        std::istringstream lines(entry.bytes);
        std::string line;
        while (std::getline(lines, line))
            if (!nameserverOf(line))
                next += line + "\n";
        return putFileEntry(path_, {fileEntry::Kind::File, {}, next, entry.mode});
    }

    std::string captureState(const std::string& service, std::string& state) override {
        fileEntry entry;
        if (auto why = readEntryOf(service, entry); !why.empty())
            return why;
        state = encodeState(entry);
        return {};
    }

    // What was there comes back while the file still holds what the last
    // write left; a file another program wrote since stays.
    std::string restoreState(const std::string& service, const std::string& state) override {
        note_.clear();
        if (service != kService)
            return "no service " + service;
        std::string captured;
        fileEntry entry;
        bool stands = true;
        if (auto why = readKept(state, captured, entry, stands); !why.empty())
            return why;
        if (!stands) {
            note_ =
                "another program wrote it after the override: its file stays in place, and "
                "what was there before the override is not put back";
            return {};
        }
        return putFileEntry(path_, entry);
    }

    std::string takeNote() override { return std::exchange(note_, std::string()); }

    // A file another program wrote since the last write is what comes back.
    std::string prepareWrite(const std::string& service, std::string& state) override {
        std::string captured;
        fileEntry entry;
        bool stands = true;
        if (auto why = readKept(state, captured, entry, stands); !why.empty())
            return why;
        if (!stands)
            if (auto why = captureState(service, captured); !why.empty())
                return why;
        state = captured;
        return {};
    }

    std::string noteWritten(const std::string& service, std::string& state) override {
        std::string captured;
        std::optional<std::string> left;
        fileEntry now;
        if (!splitWritten(state, captured, left))
            return "not a captured state";
        if (auto why = readEntryOf(service, now); !why.empty())
            return why;
        state = kWritten + std::to_string(captured.size()) + ":" + captured + now.bytes;
        return {};
    }

  private:
    // A kept state read: what was captured (also decoded), and whether the
    // path still holds what the last write left (true when that is not known).
    // Empty, else why not.
    std::string readKept(const std::string& state, std::string& captured, fileEntry& entry,
                         bool& stands) const {
        std::optional<std::string> left;
        if (!splitWritten(state, captured, left) || !decodeState(captured, entry))
            return "not a captured state";
        stands = true;
        if (!left)
            return {};
        fileEntry now;
        if (auto why = readFileEntry(path_, now); !why.empty())
            return why;
        stands = now.kind == fileEntry::Kind::File && now.bytes == *left;
        return {};
    }

    // What is at the path when `service` is this backend's one; else, or when
    // it cannot be read, why not.
    std::string readEntryOf(const std::string& service, fileEntry& entry) const {
        if (service != kService)
            return "no service " + service;
        return readFileEntry(path_, entry);
    }

    std::string path_;
    std::string note_;  // what the last restore left in place
};

}  // namespace

std::unique_ptr<SystemDnsBackend> createResolvConfBackend(std::string path) {
    return std::make_unique<ResolvConfBackend>(std::move(path));
}

std::unique_ptr<SystemDnsBackend> createSystemDnsBackend(TunnelView tunnel) {
    if (auto resolved = createResolvedBackend(std::move(tunnel)))
        return resolved;
    return createResolvConfBackend();
}

}  // namespace mirel::platform
