#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mirel/base/unique_fd.h"

namespace mirel::platform {

// The network settings of one tunnel run, and the tunnel device they apply to.
//
// REQUIRES: one run at a time per network namespace. establish() takes
// whatever marked routes and rules it finds for an earlier run's and removes
// them, so the caller makes sure no other run is alive there (the tunnel
// helper holds its namespace's run guard, extension/helper_run_guard.h).
//
// The tunnel helper describes the tunnel with the setters, then calls
// establish() once; the object then owns the device and everything it added
// to the system (address, routes, the host route to the access server, the
// rule and table of the tunnel's own datagrams) and removes all of it in
// teardown() or at destruction. One object serves one
// tunnel run. Not thread-safe: one thread drives it.
//
// Setters and establish() return an empty text on success, otherwise what is
// wrong, fit for a log line; a setter that fails changes nothing.
class TunnelNetworkSettings {
  public:
    // Undoes establish(), as teardown() does.
    virtual ~TunnelNetworkSettings() = default;

    // The access server's IPv4 address (ipv4AccessServerRefusal, and not the
    // tunnel address: ipv4TunnelBesideServerRefusal): establish() keeps it
    // reachable outside the tunnel through the route the system uses for it
    // before the tunnel exists.
    virtual std::string setTunnelRemoteAddress(std::string_view ipv4) = 0;
    // The device MTU, 68 to 65535.
    virtual std::string setMtu(int mtu) = 0;
    // The tunnel's own IPv4 address and prefix length, 1 to 32, by the rules of
    // mirel/base/util.h (ipv4TunnelAddressRefusal, and not the access server's
    // address). The last call wins.
    virtual std::string setIpv4Address(std::string_view address, int prefix_length) = 0;
    // One destination sent into the tunnel; host bits beyond the prefix are ignored.
    // Routes are applied in the order added; a repeated one is applied once.
    virtual std::string addIncludedRoute(std::string_view destination, int prefix_length) = 0;

    // Creates the device and applies the settings. On failure nothing it made
    // stays behind. REQUIRES: called at most once, after setIpv4Address().
    virtual std::string establish() = 0;
    // A new non-blocking descriptor of the device, owned by the caller; empty
    // before establish() or after teardown().
    virtual UniqueFd tunnelFd() = 0;
    // The device's name ("velmora0"); empty before establish().
    virtual std::string interfaceName() const = 0;
    // Removes everything establish() added, the device included. Idempotent.
    virtual void teardown() = 0;

    // After establish(): a descriptor that turns readable when the system's links
    // or routes change, or -1 when the implementation does not follow them. The
    // caller polls it and then calls followRouteChanges().
    virtual int routeChangeFd() const { return -1; }
    // Reads the pending change notices and puts the host routes to the access
    // server (the main table's and the tunnel sockets' table's) back through the
    // route the system uses for it now, outside the tunnel (a link that went down
    // and up took them away, a new gateway moved them).
    // Empty when the host route is in place or there is no way outside the
    // tunnel yet (it is tried again on the next change), else what went wrong.
    virtual std::string followRouteChanges() { return {}; }
};

// The route protocol number that marks every route the tunnel helper adds
// (`ip route show proto 118`). Routes carrying it when a helper starts were left
// by an earlier run that did not stop cleanly, and are removed.
inline constexpr int kTunnelRouteProtocol = 118;

// Packets of the tunnel's own sockets (mirel/base/tunnel_socket_mark.h) are
// routed by this table, which a rule of this priority picks for them (both also
// carry protocol 118). It holds the host route to the access server outside the
// tunnel while there is one, and "unreachable" for everything else: while the
// physical path is gone those sends fail instead of entering the tunnel.
inline constexpr std::uint32_t kTunnelSocketTable = 118;
inline constexpr std::uint32_t kTunnelSocketRulePriority = 118;

// Removes what a run that ended without its stop (a crash, kill -9) left in the
// calling thread's network namespace: the routes marked with kTunnelRouteProtocol
// in every table (the host route to the access server, the tunnel sockets'
// table) and the rule of the tunnel's sockets. A run's own device went with
// its process. Each route or rule removed, or that stays, is one line to `log`
// (`error` for one that stays). False when one stays.
// REQUIRES: no run is alive in this namespace (the caller holds its run guard).
bool removeLeftTunnelSettings(const std::function<void(const std::string& line, bool error)>& log);

// Options of the system implementation.
struct TunnelDeviceOptions {
    // Device name; a "%d" lets the kernel pick the first free number.
    std::string name_pattern = "velmora%d";
    // Open the device with a vnet header (IFF_VNET_HDR), so the data plane can
    // ask for checksum and segmentation offloads. Where the kernel refuses the
    // header the device is made without it.
    bool offloads = true;
};

// The implementation of this operating system (Linux: /dev/net/tun and netlink).
std::unique_ptr<TunnelNetworkSettings> createTunnelNetworkSettings(
    TunnelDeviceOptions options = {});

}  // namespace mirel::platform
