// Linux tunnel settings: a tun device from /dev/net/tun, configured over
// rtnetlink (libnl-route-3). No external tools are run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/fib_rules.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <netlink/route/rule.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "mirel/base/logger.h"
#include "mirel/base/tunnel_socket_mark.h"
#include "platform/tunnel/tunnel_network_settings.h"
#include "platform/tunnel/tunnel_settings_values.h"

namespace mirel::platform {

namespace {

// Packets the kernel may hold for the helper's reader. The default of 500 is
// about half a millisecond at line rate: one scheduling delay of the reader
// overflows it and TCP sees losses.
constexpr unsigned kTunQueueLength = 4096;

// Each deleter hands a libnl object back with its own free or put call, so every early return
// below releases what it allocated.
struct NlSockDeleter {
    void operator()(nl_sock* sock) const { nl_socket_free(sock); }
};
struct NlAddrDeleter {
    void operator()(nl_addr* addr) const { nl_addr_put(addr); }
};
struct RouteDeleter {
    void operator()(rtnl_route* route) const { rtnl_route_put(route); }
};
struct AddrDeleter {
    void operator()(rtnl_addr* addr) const { rtnl_addr_put(addr); }
};
struct LinkDeleter {
    void operator()(rtnl_link* link) const { rtnl_link_put(link); }
};
struct RuleDeleter {
    void operator()(rtnl_rule* rule) const { rtnl_rule_put(rule); }
};
using NlSock = std::unique_ptr<nl_sock, NlSockDeleter>;
using NlAddr = std::unique_ptr<nl_addr, NlAddrDeleter>;
using Route = std::unique_ptr<rtnl_route, RouteDeleter>;
using Addr = std::unique_ptr<rtnl_addr, AddrDeleter>;
using Link = std::unique_ptr<rtnl_link, LinkDeleter>;
using Rule = std::unique_ptr<rtnl_rule, RuleDeleter>;

// Text for a libnl return code; callers pass the negative codes as they were returned.
std::string nlError(int code) {
    return nl_geterror(code);
}

NlAddr makeAddress(std::uint32_t host_order, int prefix_length) {
    const std::uint32_t wire = htonl(host_order);
    NlAddr addr(nl_addr_build(AF_INET, &wire, sizeof wire));
    if (addr)
        nl_addr_set_prefixlen(addr.get(), prefix_length);
    return addr;
}

// One IPv4 route as we add and remove it: through a device, or (ifindex 0)
// unreachable.
struct RouteSpec {
    Ipv4Prefix destination;
    // Set only for routes through a gateway; a device route without one is on-link.
    std::optional<std::uint32_t> gateway;
    int ifindex = 0;
    std::uint32_t table = RT_TABLE_MAIN;

    // Compares each field directly, the table included, so a main-table spec never equals its copy
    // in the tunnel sockets' table.
    bool operator==(const RouteSpec& other) const {
        return destination.address == other.destination.address &&
               destination.length == other.destination.length && gateway == other.gateway &&
               ifindex == other.ifindex && table == other.table;
    }

    // Used to compare with, or add, the tunnel sockets' version of a main-table route.
    RouteSpec inTable(std::uint32_t other) const {
        RouteSpec copy = *this;
        copy.table = other;
        return copy;
    }

    // Text for logs: "unreachable " before the destination when ifindex is 0, then " via
    // <gateway>", " dev #<ifindex>" and " table <n>" when the table is not the main one.
    std::string text() const {
        std::string out = ifindex == 0 ? "unreachable " + destination.text() : destination.text();
        if (gateway)
            out += " via " + ipv4Text(*gateway);
        if (ifindex != 0)
            out += " dev #" + std::to_string(ifindex);
        return table == RT_TABLE_MAIN ? out : out + " table " + std::to_string(table);
    }
};

Route buildRoute(const RouteSpec& spec) {
    Route route(rtnl_route_alloc());
    NlAddr dst = makeAddress(spec.destination.address, spec.destination.length);
    if (!route || !dst)
        return nullptr;
    rtnl_route_set_family(route.get(), AF_INET);
    rtnl_route_set_table(route.get(), spec.table);
    // Every route added or deleted here carries kTunnelRouteProtocol, which is what
    // removeLeftBehind() looks for after a run that did not stop.
    rtnl_route_set_protocol(route.get(), kTunnelRouteProtocol);
    // An unreachable route has no next hop, only a destination.
    if (spec.ifindex == 0) {
        rtnl_route_set_type(route.get(), RTN_UNREACHABLE);
        rtnl_route_set_dst(route.get(), dst.get());
        return route;
    }
    rtnl_nexthop* hop = rtnl_route_nh_alloc();
    if (!hop)
        return nullptr;
    rtnl_route_set_type(route.get(), RTN_UNICAST);
    // A route without a gateway reaches the destination directly on the link, so it gets link
    // scope; a route with one gets universe scope.
    rtnl_route_set_scope(route.get(), spec.gateway ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK);
    rtnl_route_set_dst(route.get(), dst.get());
    rtnl_route_nh_set_ifindex(hop, spec.ifindex);
    if (spec.gateway) {
        NlAddr gateway = makeAddress(*spec.gateway, 32);
        if (!gateway) {
            // The hop is not yet attached to the route, so it has to be freed here.
            rtnl_route_nh_free(hop);
            return nullptr;
        }
        rtnl_route_nh_set_gateway(hop, gateway.get());
    }
    rtnl_route_add_nexthop(route.get(), hop);  // the route owns the hop from here
    return route;
}

struct CacheDeleter {
    void operator()(nl_cache* cache) const { nl_cache_free(cache); }
};
using Cache = std::unique_ptr<nl_cache, CacheDeleter>;

// The IPv4 address of `addr` in host order, or std::nullopt.
std::optional<std::uint32_t> ipv4Of(nl_addr* addr) {
    if (!addr || nl_addr_get_family(addr) != AF_INET || nl_addr_get_len(addr) != 4)
        return std::nullopt;
    std::uint32_t wire = 0;
    // memcpy copes with any alignment of libnl's buffer; the bytes arrive in network order.
    std::memcpy(&wire, nl_addr_get_binary_addr(addr), 4);
    return ntohl(wire);
}

// The first hop of `route` as a host route to `server`, when it has a device.
std::optional<RouteSpec> hostRouteVia(rtnl_route* route, std::uint32_t server) {
    // Only the first next hop is used; a gateway that is not IPv4 gives a spec with no gateway.
    rtnl_nexthop* hop = rtnl_route_nexthop_n(route, 0);
    if (!hop || rtnl_route_nh_get_ifindex(hop) <= 0)
        return std::nullopt;
    return RouteSpec{Ipv4Prefix{server, 32}, ipv4Of(rtnl_route_nh_get_gateway(hop)),
                     rtnl_route_nh_get_ifindex(hop)};
}

// Whether `route` (a main-table IPv4 route) covers `address`; `length` gets its prefix length.
bool covers(rtnl_route* route, std::uint32_t address, int& length) {
    nl_addr* dst = rtnl_route_get_dst(route);
    length = dst ? static_cast<int>(nl_addr_get_prefixlen(dst)) : 0;
    // Prefix length 0 (a default route, or no destination at all) covers every address.
    if (length == 0)
        return true;
    const auto network = ipv4Of(dst);
    if (!network || length > 32)
        return false;
    const std::uint32_t mask = length == 32 ? 0xffffffffu : ~(0xffffffffu >> length);
    return (address & mask) == (*network & mask);
}

using LeftBehindLog = std::function<void(const std::string& line, bool error)>;

// A route as `ip route` shows it: "default" for 0.0.0.0/0 (libnl's text for
// it is "none"), its type when it is unreachable, its table when not main.
std::string routeText(rtnl_route* route) {
    nl_addr* dst = rtnl_route_get_dst(route);
    std::string text = "default";
    if (dst && nl_addr_get_prefixlen(dst) != 0) {
        char address[128] = {};
        text = nl_addr2str(dst, address, sizeof address);
    }
    if (rtnl_route_get_type(route) == RTN_UNREACHABLE)
        text = "unreachable " + text;
    if (rtnl_route_get_table(route) != RT_TABLE_MAIN)
        text += " table " + std::to_string(rtnl_route_get_table(route));
    return text;
}

// Routes marked with the tunnel's protocol, in every table (the main one's
// and the tunnel sockets' table), and the rule of the tunnel's sockets, all
// left by a run that ended without its stop. False when one stays.
bool removeLeftBehind(nl_sock* sock, const LeftBehindLog& log) {
    bool removedAll = true;
    nl_cache* raw = nullptr;
    // A failed read of the routes is logged and counted, but the rules are still tried; with no
    // cache, the route loop does nothing.
    if (int rc = rtnl_route_alloc_cache(sock, AF_INET, 0, &raw); rc < 0) {
        log("Tun: cannot read the routes -- " + nlError(rc), true);
        removedAll = false;
    }
    Cache routes(raw);
    for (nl_object* object = routes ? nl_cache_get_first(routes.get()) : nullptr; object;
         object = nl_cache_get_next(object)) {
        auto* route = reinterpret_cast<rtnl_route*>(object);
        // Routes of other protocols belong to someone else and stay.
        if (rtnl_route_get_protocol(route) != kTunnelRouteProtocol)
            continue;
        const std::string text = routeText(route);
        const int rc = rtnl_route_delete(sock, route, 0);
        // A route that is already gone (NOT_FOUND) counts as removed.
        if (rc < 0 && rc != -NLE_OBJ_NOTFOUND) {
            log("Tun: cannot remove stale route " + text + " -- " + nlError(rc), true);
            removedAll = false;
        } else {
            log("Tun: removed stale route " + text + " left by an earlier run", false);
        }
    }
    raw = nullptr;
    if (int rc = rtnl_rule_alloc_cache(sock, AF_INET, &raw); rc < 0) {
        log("Tun: cannot read the routing rules -- " + nlError(rc), true);
        // Without the list of rules nothing more can be done, so this returns at once.
        return false;
    }
    Cache rules(raw);
    for (nl_object* object = nl_cache_get_first(rules.get()); object;
         object = nl_cache_get_next(object)) {
        auto* rule = reinterpret_cast<rtnl_rule*>(object);
        std::uint8_t protocol = 0;
        // A rule without a protocol attribute is never ours.
        if (rtnl_rule_get_protocol(rule, &protocol) < 0 || protocol != kTunnelRouteProtocol)
            continue;
        const std::string priority = std::to_string(rtnl_rule_get_prio(rule));
        if (const int rc = rtnl_rule_delete(sock, rule, 0); rc < 0 && rc != -NLE_OBJ_NOTFOUND) {
            log("Tun: cannot remove stale rule " + priority + " -- " + nlError(rc), true);
            removedAll = false;
        } else {
            log("Tun: removed stale rule " + priority + " left by an earlier run", false);
        }
    }
    return removedAll;
}

// The setters gather the settings, establish() applies them once, and teardown() undoes them; the
// destructor also runs teardown(). The device, each route and the rule are remembered in a member
// (ifindex_, a spec or a flag), so teardown() removes only what this object put in place.
class LinuxTunnelNetworkSettings final : public TunnelNetworkSettings {
  public:
    explicit LinuxTunnelNetworkSettings(TunnelDeviceOptions options)
        : options_(std::move(options)) {}
    ~LinuxTunnelNetworkSettings() override { teardown(); }

    // The setters only record into values_, whose checks supply the error text; once establish()
    // has been called, they refuse with kAlreadyEstablished.
    std::string setTunnelRemoteAddress(std::string_view ipv4) override {
        return changeable() ? values_.setRemoteAddress(ipv4) : kAlreadyEstablished;
    }
    std::string setMtu(int mtu) override {
        return changeable() ? values_.setMtu(mtu) : kAlreadyEstablished;
    }
    std::string setIpv4Address(std::string_view address, int prefix_length) override {
        return changeable() ? values_.setAddress(address, prefix_length) : kAlreadyEstablished;
    }
    std::string addIncludedRoute(std::string_view destination, int prefix_length) override {
        return changeable() ? values_.addIncludedRoute(destination, prefix_length)
                            : kAlreadyEstablished;
    }

    std::string establish() override {
        if (!changeable())
            return kAlreadyEstablished;
        if (!values_.address)
            return "tunnel address missing";
        // Set before apply(), and teardown() leaves it set, so the settings are applied at most
        // once even when the attempt fails.
        established_ = true;
        std::string error = apply();
        if (!error.empty()) {
            logMessage(LogError, "Tun: cannot set up the tunnel device -- " + error);
            // On failure, everything already added is undone; the error is both logged and
            // returned.
            teardown();
        }
        return error;
    }

    UniqueFd tunnelFd() override {
        if (!device_)
            return UniqueFd();
        // A close-on-exec duplicate for the caller to own; device_ keeps its own descriptor until
        // teardown().
        return UniqueFd(::fcntl(device_.get(), F_DUPFD_CLOEXEC, 0));
    }

    std::string interfaceName() const override { return name_; }

    // Kernel objects can only be removed while the netlink socket is open. The bookkeeping below
    // is reset either way, so a second call does nothing.
    void teardown() override {
        if (sock_) {
            // Reverse order of creation: the tunnel's routes, the host route, then
            // the tunnel sockets' rule and table.
            for (auto it = added_routes_.rbegin(); it != added_routes_.rend(); ++it)
                deleteRoute(*it);
            if (host_route_)
                deleteRoute(*host_route_);
            if (rule_added_)
                deleteRule(markRule().get());
            if (marked_route_)
                deleteRoute(*marked_route_);
            if (marked_unreachable_)
                deleteRoute(kMarkedUnreachable);
            // ifindex_ is above 0 only once createDevice() has found the new device; a device that
            // is already gone (NOTFOUND or NODEV) is no error.
            if (ifindex_ > 0) {
                Link link(rtnl_link_alloc());
                if (link) {
                    rtnl_link_set_ifindex(link.get(), ifindex_);
                    const int rc = rtnl_link_delete(sock_.get(), link.get());
                    if (rc < 0 && rc != -NLE_OBJ_NOTFOUND && rc != -NLE_NODEV)
                        logMessage(LogError,
                                   "Tun: cannot remove device " + name_ + " -- " + nlError(rc));
                }
            }
        }
        added_routes_.clear();
        host_route_.reset();
        marked_route_.reset();
        marked_unreachable_ = false;
        rule_added_ = false;
        device_.reset();
        events_.reset();
        sock_.reset();
        // Checked before ifindex_ is zeroed, so the line appears only when a device was made.
        if (ifindex_ > 0)
            logMessage(LogInfo, "Tun: device " + name_ + " removed");
        ifindex_ = 0;
        name_.clear();
    }

    int routeChangeFd() const override { return events_ ? nl_socket_get_fd(events_.get()) : -1; }

    std::string followRouteChanges() override {
        // Nothing is followed without the events socket, an open netlink socket and a server
        // address.
        if (!events_ || !sock_ || !values_.remote_address)
            return {};
        // The notices only say that something changed; what matters is read afresh.
        char drain[8192];
        // Reads until the nonblocking socket is empty, so its descriptor stops showing as
        // readable; the messages themselves are not parsed.
        while (::recv(nl_socket_get_fd(events_.get()), drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
        const std::uint32_t server = *values_.remote_address;
        // No host route was made for a local server; the drain above still runs first.
        if (server_is_local_)
            return {};
        nl_cache* raw = nullptr;
        if (int rc = rtnl_route_alloc_cache(sock_.get(), AF_INET, 0, &raw); rc < 0)
            return "cannot read the routes -- " + nlError(rc);
        Cache routes(raw);
        std::optional<RouteSpec> wanted;
        int best_length = -1;
        std::uint32_t best_priority = 0;
        bool in_place = false;
        bool marked_in_place = false;
        for (nl_object* object = nl_cache_get_first(routes.get()); object;
             object = nl_cache_get_next(object)) {
            auto* route = reinterpret_cast<rtnl_route*>(object);
            // In the tunnel sockets' table only one thing is checked: whether our marked host
            // route still stands exactly as recorded.
            if (rtnl_route_get_table(route) == kTunnelSocketTable && marked_route_ &&
                rtnl_route_get_type(route) == RTN_UNICAST) {
                int length = 0;
                const auto via = hostRouteVia(route, server);
                marked_in_place =
                    marked_in_place || (covers(route, server, length) && length == 32 && via &&
                                        via->inTable(kTunnelSocketTable) == *marked_route_);
                continue;
            }
            // Only main-table unicast routes can be a way out; other tables, and types such as
            // unreachable or local, are skipped.
            if (rtnl_route_get_table(route) != RT_TABLE_MAIN ||
                rtnl_route_get_type(route) != RTN_UNICAST)
                continue;
            int length = 0;
            if (!covers(route, server, length))
                continue;
            const auto via = hostRouteVia(route, server);
            if (rtnl_route_get_protocol(route) == kTunnelRouteProtocol) {
                // in_place means our own host route is still there as recorded.
                in_place = in_place || (length == 32 && via && host_route_ && *via == *host_route_);
                continue;  // ours: never a way outside the tunnel
            }
            // A route without a device, or one through the tunnel device itself, cannot carry the
            // tunnel's own packets.
            if (!via || via->ifindex == ifindex_)
                continue;
            const std::uint32_t priority = rtnl_route_get_priority(route);
            if (length > best_length || (length == best_length && priority < best_priority)) {
                wanted = via;
                best_length = length;
                best_priority = priority;
            }
        }
        if (!wanted) {
            // Only logged: the routes in place stay as they are, and the next change is read
            // afresh.
            logMessagef(LogError, "Tun: no route to the access server %s outside the tunnel now",
                        ipv4Text(server).c_str());
            return {};
        }
        std::string marked_error;
        // The marked route is redone when it is missing or differs. marked_in_place is true only
        // when marked_route_ is set, so the dereference is reached only then. Its error is kept
        // and returned after the main table has been handled.
        if (!marked_in_place || *marked_route_ != wanted->inTable(kTunnelSocketTable))
            marked_error = putMarkedRoute(*wanted);
        // Our host route is there, or a host route that is not ours does the job.
        if ((in_place && *wanted == *host_route_) || best_length == 32)
            return marked_error;
        // Reached only when our host route is not in place as wanted and no /32 route of someone
        // else already wins. The old route goes before the new one is added with EXCL; if an
        // identical route exists, added stays false and host_route_ stays empty.
        if (host_route_)
            deleteRoute(*host_route_);
        host_route_.reset();
        bool added = false;
        if (std::string error = addRoute(*wanted, NLM_F_CREATE | NLM_F_EXCL, &added);
            !error.empty())
            return error;
        if (added)
            host_route_ = wanted;
        logMessagef(LogInfo, "Tun: access server route %s put back", wanted->text().c_str());
        return marked_error;
    }

  private:
    static constexpr const char* kAlreadyEstablished = "tunnel settings already applied";

    // What an earlier run that ended without its stop (a crash, kill -9) left:
    // the caller is this namespace's one run.
    void removeStale() {
        removeLeftBehind(sock_.get(), [](const std::string& line, bool error) {
            logMessage(error ? LogError : LogInfo, line);
        });
    }

    // Marked packets (the tunnel's own sockets) look up the tunnel sockets' table.
    static Rule markRule() {
        Rule rule(rtnl_rule_alloc());
        if (!rule)
            return rule;
        rtnl_rule_set_family(rule.get(), AF_INET);
        rtnl_rule_set_prio(rule.get(), kTunnelSocketRulePriority);
        rtnl_rule_set_mark(rule.get(), kTunnelSocketMark);
        // The full mask means only packets whose mark is exactly kTunnelSocketMark match.
        rtnl_rule_set_mask(rule.get(), 0xffffffffu);
        rtnl_rule_set_table(rule.get(), kTunnelSocketTable);
        // FR_ACT_TO_TBL sends matching packets to a lookup in kTunnelSocketTable.
        rtnl_rule_set_action(rule.get(), FR_ACT_TO_TBL);
        // The protocol lets removeLeftBehind() find this rule after a run that did not stop.
        rtnl_rule_set_protocol(rule.get(), kTunnelRouteProtocol);
        return rule;
    }

    void deleteRule(rtnl_rule* rule) {
        // A null rule (allocation failure) is reported as out of memory; a rule that is already
        // gone is not an error.
        const int rc = rule ? rtnl_rule_delete(sock_.get(), rule, 0) : -NLE_NOMEM;
        if (rc < 0 && rc != -NLE_OBJ_NOTFOUND)
            logMessagef(LogError, "Tun: cannot remove the rule of the tunnel's sockets -- %s",
                        nlError(rc).c_str());
    }

    // The tunnel sockets' table and rule: unreachable by default, the access
    // server through `host_route` while there is one. Added before any route
    // into the tunnel, so no datagram of the tunnel ever meets one unmarked.
    std::string markTunnelSockets(const std::optional<RouteSpec>& host_route) {
        bool added = false;
        // The unreachable default goes in first: while the table holds no host route, marked
        // packets fail there instead of going on to the main table, whose routes lead into the
        // tunnel.
        if (std::string error = addRoute(kMarkedUnreachable, NLM_F_CREATE | NLM_F_EXCL, &added);
            !error.empty())
            return error;
        marked_unreachable_ = added;
        if (host_route)
            if (std::string error = putMarkedRoute(*host_route); !error.empty())
                return error;
        Rule rule = markRule();
        if (!rule)
            return "out of memory";
        // An identical rule that is already there is accepted and then counted as added, so
        // teardown() deletes it too.
        if (int rc = rtnl_rule_add(sock_.get(), rule.get(), NLM_F_CREATE | NLM_F_EXCL);
            rc < 0 && rc != -NLE_EXIST)
            return "cannot add the rule of the tunnel's sockets -- " + nlError(rc);
        rule_added_ = true;
        return {};
    }

    // Puts the host route of the tunnel sockets' table through `via` (a main-table spec).
    std::string putMarkedRoute(const RouteSpec& via) {
        const RouteSpec spec = via.inTable(kTunnelSocketTable);
        // The previous marked route is deleted before the new one is added with EXCL; when the new
        // one exists already and is not ours, marked_route_ stays empty.
        if (marked_route_)
            deleteRoute(*marked_route_);
        marked_route_.reset();
        bool added = false;
        if (std::string error = addRoute(spec, NLM_F_CREATE | NLM_F_EXCL, &added); !error.empty())
            return error;
        if (added)
            marked_route_ = spec;
        return {};
    }

    void deleteRoute(const RouteSpec& spec) {
        // The route is built again from its spec, and the kernel deletes the route that matches
        // those attributes.
        Route route = buildRoute(spec);
        const int rc = route ? rtnl_route_delete(sock_.get(), route.get(), 0) : -NLE_NOMEM;
        // Routes through a device may already be gone with it.
        if (rc < 0 && rc != -NLE_OBJ_NOTFOUND && rc != -NLE_NODEV)
            logMessagef(LogError, "Tun: cannot remove route %s -- %s", spec.text().c_str(),
                        nlError(rc).c_str());
    }

    // Notices of link, address and route changes, for followRouteChanges().
    void openRouteEvents() {
        NlSock events(nl_socket_alloc());
        if (!events)
            return;
        // Notifications arrive unrequested, so sequence-number checks would reject them.
        nl_socket_disable_seq_check(events.get());
        if (nl_connect(events.get(), NETLINK_ROUTE) < 0 ||
            nl_socket_add_memberships(events.get(), RTNLGRP_LINK, RTNLGRP_IPV4_IFADDR,
                                      RTNLGRP_IPV4_ROUTE, 0) < 0 ||
            nl_socket_set_nonblocking(events.get()) < 0) {
            logMessage(LogError, "Tun: cannot follow route changes, the host route is not kept");
            return;
        }
        events_ = std::move(events);
    }

    bool changeable() const { return !established_; }

    std::string apply() {
        sock_.reset(nl_socket_alloc());
        if (!sock_)
            return "cannot allocate a netlink socket";
        if (int rc = nl_connect(sock_.get(), NETLINK_ROUTE); rc < 0)
            return "cannot open rtnetlink -- " + nlError(rc);
        // Leftovers of a run that did not stop are cleared first, so that the EXCL adds below do
        // not run into them.
        removeStale();
        // Opened before the routes are read, so a change made after the read still leaves a
        // notification.
        openRouteEvents();

        // Ask for the server's route before the tunnel's routes can cover it.
        std::optional<RouteSpec> host_route;
        if (values_.remote_address) {
            std::string error = lookupHostRoute(*values_.remote_address, host_route);
            if (!error.empty())
                return error;
        }
        if (std::string error = createDevice(); !error.empty())
            return error;
        if (std::string error = configureLink(); !error.empty())
            return error;
        if (std::string error = addAddress(); !error.empty())
            return error;
        // The host route goes into the main table before the tunnel's routes, which may cover the
        // server's address.
        if (host_route) {
            bool added = false;
            if (std::string error = addRoute(*host_route, NLM_F_CREATE | NLM_F_EXCL, &added);
                !error.empty())
                return error;
            if (added)
                host_route_ = host_route;
        } else if (values_.remote_address) {
            // A server address with no host route means lookupHostRoute() found it local, so
            // followRouteChanges() leaves it alone.
            server_is_local_ = true;
        }
        if (std::string error = markTunnelSockets(host_route); !error.empty())
            return error;
        for (const auto& destination : values_.included_routes) {
            // Prepend (create without EXCL): a route of the same prefix that
            // exists already stays, behind ours, and is back in charge at stop.
            if (std::string error =
                    addRoute(RouteSpec{destination, std::nullopt, ifindex_}, NLM_F_CREATE);
                !error.empty())
                return error;
        }
        return {};
    }

    std::string lookupHostRoute(std::uint32_t server, std::optional<RouteSpec>& out) {
        NlAddr dst = makeAddress(server, 32);
        rtnl_route* found = nullptr;
        // rtnl_route_lookup asks the kernel which route it would use for the server right now,
        // before any tunnel route exists.
        const int rc = dst ? rtnl_route_lookup(sock_.get(), dst.get(), &found) : -NLE_NOMEM;
        Route result(found);
        if (rc < 0 || !result)
            return "no route to the access server " + ipv4Text(server) + " -- " + nlError(rc);
        // A local address needs no host route; out stays unset.
        if (rtnl_route_get_type(result.get()) == RTN_LOCAL)
            return {};  // one of our own addresses
        rtnl_nexthop* hop = rtnl_route_nexthop_n(result.get(), 0);
        if (rtnl_route_get_type(result.get()) != RTN_UNICAST || !hop ||
            rtnl_route_nh_get_ifindex(hop) <= 0)
            return "the access server " + ipv4Text(server) +
                   " is not reachable through a unicast route";
        // Only the first next hop and its IPv4 gateway, if it has one, are kept, as a /32 route in
        // the main table.
        RouteSpec spec{Ipv4Prefix{server, 32}, std::nullopt, rtnl_route_nh_get_ifindex(hop)};
        if (nl_addr* gateway = rtnl_route_nh_get_gateway(hop);
            gateway && nl_addr_get_family(gateway) == AF_INET && nl_addr_get_len(gateway) == 4) {
            std::uint32_t wire = 0;
            std::memcpy(&wire, nl_addr_get_binary_addr(gateway), 4);
            spec.gateway = ntohl(wire);
        }
        logMessagef(LogInfo, "Tun: access server route %s", spec.text().c_str());
        out = spec;
        return {};
    }

    std::string createDevice() {
        // A name must fit IFNAMSIZ with its terminating NUL (at most 15 characters) and hold no
        // '/', blank, tab, newline or ':'.
        if (options_.name_pattern.empty() || options_.name_pattern.size() >= IFNAMSIZ ||
            options_.name_pattern.find_first_of("/ \t\n:") != std::string::npos)
            return "invalid device name \"" + options_.name_pattern + "\"";
        // O_NONBLOCK is a file status flag, so the duplicates that tunnelFd() hands out are
        // nonblocking too.
        device_.reset(::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK));
        if (!device_)
            return std::string("cannot open /dev/net/tun -- ") + std::strerror(errno);
        ifreq request{};
        // IFF_NO_PI means packets carry no extra packet-information header; IFF_VNET_HDR, asked
        // for only with offloads, adds a virtio header to each packet.
        request.ifr_flags = IFF_TUN | IFF_NO_PI | (options_.offloads ? IFF_VNET_HDR : 0);
        // At most IFNAMSIZ - 1 bytes go into the zeroed request, so the name stays terminated; a
        // '%' in it (as in "tun%d") lets the kernel pick a free number.
        options_.name_pattern.copy(request.ifr_name, IFNAMSIZ - 1);
        // Only a device made here is ours to configure and delete: a fixed name
        // that exists already is refused, and so is a persistent tun device that
        // TUNSETIFF attached to instead of creating one.
        if (options_.name_pattern.find('%') == std::string::npos) {
            rtnl_link* existing = nullptr;
            if (rtnl_link_get_kernel(sock_.get(), 0, options_.name_pattern.c_str(), &existing) ==
                0) {
                rtnl_link_put(existing);
                return "device " + options_.name_pattern + " exists already; not ours to use";
            }
        }
        int created = ::ioctl(device_.get(), TUNSETIFF, &request);
        // Retried without vnet headers only when the kernel refuses the flags with EINVAL.
        if (created != 0 && errno == EINVAL && (request.ifr_flags & IFF_VNET_HDR)) {
            request.ifr_flags = IFF_TUN | IFF_NO_PI;  // a kernel without vnet headers
            created = ::ioctl(device_.get(), TUNSETIFF, &request);
        }
        if (created != 0)
            return std::string("cannot create the tun device -- ") + std::strerror(errno);
        ifreq flags{};
        // A failed TUNGETIFF and a persistent device both count as not made here; device_ is
        // closed and the device is left untouched.
        if (::ioctl(device_.get(), TUNGETIFF, &flags) != 0 || (flags.ifr_flags & IFF_PERSIST)) {
            device_.reset();
            return "device " + std::string(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ)) +
                   " exists already; not ours to use";
        }
        // The kernel's name, with any '%d' filled in.
        name_.assign(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ));
        Link link;
        rtnl_link* found = nullptr;
        const int rc = rtnl_link_get_kernel(sock_.get(), 0, name_.c_str(), &found);
        link.reset(found);
        if (rc < 0 || !link)
            return "cannot find the new device " + name_ + " -- " + nlError(rc);
        // From here on, teardown() deletes the device.
        ifindex_ = rtnl_link_get_ifindex(link.get());
        logMessage(LogInfo, "Tun: device " + name_ + " created");
        return {};
    }

    std::string configureLink() {
        Link current;
        rtnl_link* found = nullptr;
        // Looked up by index, so a rename by someone else does not matter.
        int rc = rtnl_link_get_kernel(sock_.get(), ifindex_, nullptr, &found);
        current.reset(found);
        if (rc < 0 || !current)
            return "cannot read device " + name_ + " -- " + nlError(rc);
        Link change(rtnl_link_alloc());
        if (!change)
            return "out of memory";
        // Only the attributes set on change are sent; without an MTU value, the device keeps its
        // current MTU.
        if (values_.mtu)
            rtnl_link_set_mtu(change.get(), static_cast<unsigned>(*values_.mtu));
        rtnl_link_set_txqlen(change.get(), kTunQueueLength);
        // Sets IFF_UP only; the change mask leaves the other flags alone.
        rtnl_link_set_flags(change.get(), IFF_UP);
        rc = rtnl_link_change(sock_.get(), current.get(), change.get(), 0);
        if (rc < 0)
            return "cannot set MTU and queue length and bring " + name_ + " up -- " + nlError(rc);
        return {};
    }

    std::string addAddress() {
        Addr addr(rtnl_addr_alloc());
        // values_.address is set: establish() returns before apply() when it is missing.
        NlAddr local = makeAddress(values_.address->address, values_.address->length);
        if (!addr || !local)
            return "out of memory";
        rtnl_addr_set_ifindex(addr.get(), ifindex_);
        rtnl_addr_set_family(addr.get(), AF_INET);
        rtnl_addr_set_prefixlen(addr.get(), values_.address->length);
        if (int rc = rtnl_addr_set_local(addr.get(), local.get()); rc < 0)
            return nlError(rc);
        if (int rc = rtnl_addr_add(sock_.get(), addr.get(), 0); rc < 0)
            return "cannot set address " + values_.address->text() + " on " + name_ + " -- " +
                   nlError(rc);
        return {};
    }

    // Adds `spec` and records it among the tunnel's routes; with `added` it only
    // says there whether the route is new (the host route is kept apart).
    std::string addRoute(const RouteSpec& spec, int flags, bool* added = nullptr) {
        Route route = buildRoute(spec);
        if (!route)
            return "out of memory";
        const int rc = rtnl_route_add(sock_.get(), route.get(), flags);
        if (rc == -NLE_EXIST) {
            // The very same route is there already (a repeated entry, or the
            // address's own subnet route): it is not ours to remove.
            logMessagef(LogInfo, "Tun: route %s exists already", spec.text().c_str());
            // Neither recorded in added_routes_ nor reported through added, so teardown() leaves
            // this route in place.
            return {};
        }
        if (rc < 0)
            return "cannot add route " + spec.text() + " -- " + nlError(rc);
        // When added is given, the caller tracks the route itself (the host and marked routes);
        // otherwise the route joins added_routes_, which teardown() removes in reverse order.
        if (added)
            *added = true;
        else
            added_routes_.push_back(spec);
        return {};
    }

    TunnelDeviceOptions options_;
    TunnelSettingsValues values_;
    bool established_ = false;
    // The request socket for every add, delete and lookup; while it is set, teardown() has kernel
    // state to undo.
    NlSock sock_;
    UniqueFd device_;
    std::string name_;
    // 0 until createDevice() has the new device's index.
    int ifindex_ = 0;
    std::vector<RouteSpec> added_routes_;  // in the order added
    std::optional<RouteSpec> host_route_;  // ours, when in place
    // The tunnel sockets' table: its host route and its unreachable default
    // (each ours when set), and their rule.
    static inline const RouteSpec kMarkedUnreachable{Ipv4Prefix{0, 0}, std::nullopt, 0,
                                                     kTunnelSocketTable};
    std::optional<RouteSpec> marked_route_;
    bool marked_unreachable_ = false;
    bool rule_added_ = false;
    bool server_is_local_ = false;  // the server is an address of this host
    // A separate socket for multicast notifications, so they never mix with replies on sock_.
    NlSock events_;
};

}  // namespace

// Runs the same clean-up as removeStale(), with its own socket and the caller's log; returns false
// when the socket cannot be set up or when something stays.
bool removeLeftTunnelSettings(const LeftBehindLog& log) {
    NlSock sock(nl_socket_alloc());
    if (!sock) {
        log("Tun: cannot allocate a netlink socket", true);
        return false;
    }
    if (int rc = nl_connect(sock.get(), NETLINK_ROUTE); rc < 0) {
        log("Tun: cannot open rtnetlink -- " + nlError(rc), true);
        return false;
    }
    return removeLeftBehind(sock.get(), log);
}

std::unique_ptr<TunnelNetworkSettings> createTunnelNetworkSettings(TunnelDeviceOptions options) {
    return std::make_unique<LinuxTunnelNetworkSettings>(std::move(options));
}

}  // namespace mirel::platform
