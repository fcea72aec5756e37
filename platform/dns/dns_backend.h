#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    [[nodiscard]] virtual std::string restoreState(const std::string& service,
                                                   const std::string& state) = 0;
};

// True when `text` is an IPv4 or IPv6 address literal and nothing else.
bool isIpLiteral(const std::string& text);
// True for a name a backend can give: 1 to 64 characters of letters, digits and
// ".-_:@", so it is always one word of the helper's line protocol and one argument.
bool isServiceName(const std::string& text);

// The backend /etc/resolv.conf (or `path`): one service, "resolv.conf".
std::unique_ptr<SystemDnsBackend> createResolvConfBackend(std::string path = "/etc/resolv.conf");
// The backend of systemd-resolved over its D-Bus API. Its one active service is
// the tunnel link (`tunnelLink` names it; empty: none yet): the servers written
// there answer every name, and no other link keeps the routing domain "~.".
// Null when resolved does not run, or when it serves another network namespace
// than this process's (link indexes would name other links there).
std::unique_ptr<SystemDnsBackend> createResolvedBackend(std::function<std::string()> tunnelLink);
// systemd-resolved when it serves this network namespace, else /etc/resolv.conf.
std::unique_ptr<SystemDnsBackend> createSystemDnsBackend(std::function<std::string()> tunnelLink);

}  // namespace mirel::platform
