#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mirel/base/util.h"
#include "platform/tunnel/ipv4_prefix.h"

namespace mirel::platform {

// The DNS servers of the system's active network services, in place of the
// `scutil`/`networksetup` tools. A service is a name the backend gives (a link
// name for systemd-resolved, "resolv.conf" for the file); servers are IP
// literals. Every operation returning text returns empty on success and a
// reason otherwise; on failure out-parameters are unchanged. Not thread-safe.
class DnsBackend {
  public:
    virtual ~DnsBackend() = default;

    // The active services, in the system's order (empty when none, or unreadable).
    virtual std::vector<std::string> activeServices() = 0;
    // The servers `service` has of its own (empty: none).
    [[nodiscard]] virtual std::string readServers(const std::string& service,
                                                  std::vector<std::string>& servers) = 0;
    // Gives `service` exactly `servers`, in that order (empty: none of its own).
    [[nodiscard]] virtual std::string writeServers(const std::string& service,
                                                   const std::vector<std::string>& servers) = 0;
    // Puts back what `service` had before this program first changed it;
    // `saved` is what was read then. Default: writes `saved`.
    [[nodiscard]] virtual std::string restoreServers(const std::string& service,
                                                     const std::vector<std::string>& saved) {
        return writeServers(service, saved);
    }
};

// A backend that acts on this system itself (the tunnel helper's side). Besides
// the servers it can capture a service's whole DNS state as an opaque text and
// put exactly that back (for resolv.conf: the file's bytes).
class SystemDnsBackend : public DnsBackend {
  public:
    // A name for log lines ("systemd-resolved", "resolv.conf").
    virtual std::string name() const = 0;
    [[nodiscard]] virtual std::string captureState(const std::string& service,
                                                   std::string& state) = 0;
    // Puts back what this program changed of `service` and still stands as it
    // left it (as noteWritten recorded); what another program set since stays.
    // A state without that record (a capture alone, one made ready for a write
    // that never finished, or one kept by an older release) puts back whatever
    // differs from it.
    [[nodiscard]] virtual std::string restoreState(const std::string& service,
                                                   const std::string& state) = 0;
    // Called before each write of `service` but the one right after its
    // capture: `state` forgets what the last write left, and takes what
    // another program set since as what to put back. Empty on success, else
    // why (`state` unchanged). Default: `state` stays as it is.
    [[nodiscard]] virtual std::string prepareWrite(const std::string& service, std::string& state) {
        (void)service;
        (void)state;
        return {};
    }
    // Called after a write of `service` succeeded: `state` records what the
    // write left in force. Empty on success, else why (`state` unchanged).
    // Default: nothing is recorded.
    [[nodiscard]] virtual std::string noteWritten(const std::string& service, std::string& state) {
        (void)service;
        (void)state;
        return {};
    }
    // Why `server` cannot serve `service` through this backend; empty when it
    // can. A write leaves such a server out (the caller says so). Default: any
    // IP literal serves.
    virtual std::string refusal(const std::string& service, const std::string& server) {
        (void)service;
        return isIpAddress(server) ? std::string() : "not an IP address";
    }
    // What the last write left out beyond the refused servers, or what the
    // last restore left in place, and why (empty: nothing); the caller logs
    // it. Taking it clears it.
    virtual std::string takeNote() { return {}; }
};

// True for a name a backend can give: 1 to kMaxServiceNameBytes characters of
// letters, digits and ".-_:@", so it is always one word of the helper's line
// protocol and one argument.
inline constexpr std::size_t kMaxServiceNameBytes = 64;
bool isServiceName(const std::string& text);

// The backend /etc/resolv.conf (or `path`): one service, "resolv.conf".
std::unique_ptr<SystemDnsBackend> createResolvConfBackend(std::string path = "/etc/resolv.conf");
// The tunnel as the DNS backends see it, asked at each change.
struct TunnelView {
    // The tunnel link's name; empty while there is none.
    std::function<std::string()> link;
    // The routes the tunnel carries: a server inside one is reached through it.
    std::function<std::vector<Ipv4Prefix>()> routes;
};

// The backend of systemd-resolved over its D-Bus API. Its one active service is
// the tunnel link. A server written there that the tunnel's routes cover is
// asked on the tunnel link; one they do not cover, on the link that holds the
// default route, ahead of that link's own servers. The link of the covered
// servers (else that of the others) holds the routing domain "~." and answers
// every name; no other link keeps "~.". Null when resolved does not run, or
// when it serves another network namespace than this process's (link indexes
// would name other links there).
std::unique_ptr<SystemDnsBackend> createResolvedBackend(TunnelView tunnel);
// systemd-resolved when it serves this network namespace, else /etc/resolv.conf.
std::unique_ptr<SystemDnsBackend> createSystemDnsBackend(TunnelView tunnel);

}  // namespace mirel::platform
