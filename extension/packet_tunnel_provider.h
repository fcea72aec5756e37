#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extension/start_options.h"
#include "extension/tunnel_core.h"
#include "mirel/base/unique_fd.h"
#include "platform/tunnel/ipv4_prefix.h"
#include "platform/tunnel/tunnel_network_settings.h"
#include "platform/tunnel/tunnel_status_line.h"

namespace mirel::extension {

// Where the provider's events go: status lines to the parent (the desktop
// program's tunnel manager) and the system log. Called on the provider's thread.
class providerOutput {
  public:
    virtual ~providerOutput() = default;
    virtual void statusLine(const platform::TunnelStatusLine& line) = 0;
    // A line for the system log (never agent.log); `error` picks the priority.
    virtual void systemLog(std::string_view text, bool error = false) = 0;
};

// `PacketTunnelProvider`: the Linux stand-in for the system's packet tunnel
// provider. It reads the start options, starts the helper's agent (link token,
// store directory), creates and configures the tun device through the
// platform's TunnelNetworkSettings (address and mask, MTU 1340, included
// routes, host route to the access server), hands a descriptor of the device
// to StartVPN and reports the process status; at stop it reports the stop
// reason, stops the data plane and removes everything it added.
//
// One object serves one tunnel run: startTunnel once, then stopTunnel at most
// once. The caller ends the process after a failed start and after the stop.
// Not thread-safe: one thread drives it; requestStop() alone may come from
// another thread.
class PacketTunnelProvider {
  public:
    struct Settings {
        // The helper's own agent.log folder, judged and opened; null when it
        // runs without log files.
        std::shared_ptr<const OpenFolder> logFolder;
        int mtu = 1340;
        // Makes the settings object of the run (createTunnelNetworkSettings by default).
        std::function<std::unique_ptr<platform::TunnelNetworkSettings>()> makeNetworkSettings;
    };

    enum class StartResult {
        Up,          // the tunnel runs; status 20 was reported
        BadOptions,  // the options are missing or malformed: nothing was done, no status
        Failed,      // the settings, the descriptor or the tunnel start failed; all removed
    };

    PacketTunnelProvider(tunnelCore& core, providerOutput& output, Settings settings);
    ~PacketTunnelProvider();
    PacketTunnelProvider(const PacketTunnelProvider&) = delete;
    PacketTunnelProvider& operator=(const PacketTunnelProvider&) = delete;

    // The first half of `startTunnelWithOptions`: logs the options (secrets
    // masked) and reads them. Refused options are logged and get their failed
    // line here; std::nullopt then. Nothing of the system or the core is
    // touched, so the program judges them before it claims its namespace.
    static std::optional<tunnelStartOptions> readStartOptions(std::string_view options,
                                                              providerOutput& output);
    // The rest of `startTunnelWithOptions`, with what readStartOptions read: Up or Failed.
    StartResult startTunnel(const tunnelStartOptions& options);
    // Both halves: `options` is the whole LoadVPN reply.
    StartResult startTunnel(std::string_view options);
    // `stopTunnelWithReason`: reports `reason` (sent as it is), stops the data
    // plane, removes the device, routes and host route.
    void stopTunnel(std::int32_t reason);
    // The desktop program's heartbeats stopped and the process ends at once
    // (status 1): removes the device, routes and host route without reporting
    // anything (nobody is listening) and without stopping the data plane (the
    // exit ends it). Call on the provider's thread.
    void removeAfterLostDesktop();
    // What asked for a stop during the start.
    enum class StopCause {
        Signal,       // SIGTERM, SIGINT or SIGHUP
        Request,      // a stop line on the input
        InputClosed,  // the end of the input: the desktop program has gone
    };
    // A stop with `reason` (as stopTunnel takes it) was asked for while
    // startTunnel may be running: the start gives up at once, from any of its
    // waits, and fails, removing what it made, and no tunnel comes up. It
    // reports what the start answered (56 for a start it ended), then `reason`
    // as every stop does; the failed line names the cause. The first request
    // counts. Any thread.
    void requestStop(StopCause cause = StopCause::Signal, std::int32_t reason = 0);

    // The provider's own descriptor of the running device, for poll(2) with no
    // events: POLLERR means the device is gone under the tunnel. -1 when none runs.
    int deviceWatchFd() const { return watch_.get(); }
    // Readable when links or routes change under the running tunnel (-1 when
    // nothing is followed); then call followRouteChanges(), which keeps the host
    // route to the access server outside the tunnel.
    int routeChangeFd() const { return network_ ? network_->routeChangeFd() : -1; }
    void followRouteChanges();
    std::string interfaceName() const;
    // The routes of the start options, in their order (none before a start).
    const std::vector<platform::Ipv4Prefix>& includedRoutes() const { return routes_; }

  private:
    StartResult failStart(const std::string& why);
    struct stopRequest {
        StopCause cause;
        std::int32_t reason;
    };
    std::optional<stopRequest> stopRequested() const;
    // A start that a stop request ended: `status` is what the start answered.
    StartResult failStopped(const stopRequest& stop, std::int32_t status);
    void reportStatus(std::int32_t status);

    tunnelCore& core_;
    providerOutput& output_;
    Settings settings_;
    std::unique_ptr<platform::TunnelNetworkSettings> network_;
    std::vector<platform::Ipv4Prefix> routes_;
    UniqueFd watch_;
    mutable std::mutex stopMutex_;
    std::optional<stopRequest> stop_;  // guarded by stopMutex_
};

}  // namespace mirel::extension
