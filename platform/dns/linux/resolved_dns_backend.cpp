// systemd-resolved over its D-Bus API (org.freedesktop.resolve1). The one
// active service is the tunnel link. Of the servers written there, those that
// the tunnel's routes cover go onto the tunnel link; the others onto the link
// that holds the default route, ahead of that link's own servers: a question
// to them never enters the tunnel, whose far end drops what none of its routes
// match. The link with the covered servers, else the one with the others,
// gets the routing domain "~." (and the tunnel link the default-route flag),
// so every name goes to the pushed servers (resolved sends a name to the links
// whose routing domain matches it best; "~." matches every name and beats a
// mere default route); the uncovered servers then still answer, first, what
// resolved sends to the default-route link by its own domains. Another link
// that holds "~." as well would share every query, so it gives "~." up while
// the override is in force and gets it back at the restore, as the
// default-route link gets its servers and domains back. When the tunnel link
// goes, resolved forgets what it had: nothing is left to put back there.
//
// resolved asks polkit before it lets anyone but root change a link (holding
// CAP_NET_ADMIN is not enough behind dbus-daemon); scripts/install-helper adds
// a rule that allows the link actions used here to the helper's group.
#include <arpa/inet.h>
#include <gio/gio.h>
#include <net/if.h>
#include <net/route.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <utility>

#include "mirel/base/unique_fd.h"
#include "platform/dns/dns_backend.h"

namespace mirel::platform {

namespace {

constexpr const char* kBusName = "org.freedesktop.resolve1";
constexpr const char* kManagerPath = "/org/freedesktop/resolve1";
constexpr const char* kManager = "org.freedesktop.resolve1.Manager";
constexpr const char* kLink = "org.freedesktop.resolve1.Link";
constexpr int kCallTimeoutMs = 5000;
constexpr const char* kEveryName = ".";  // with route-only set: "~."

struct GErrorText {
    GError* error = nullptr;
    ~GErrorText() {
        if (error)
            g_error_free(error);
    }
    std::string remoteName() const {
        if (!error || !g_dbus_error_is_remote_error(error))
            return {};
        gchar* name = g_dbus_error_get_remote_error(error);
        std::string text = name ? name : "";
        g_free(name);
        return text;
    }
    // The message without the remote error's name in front.
    std::string text() const {
        if (!error)
            return "unknown D-Bus failure";
        g_dbus_error_strip_remote_error(error);
        return error->message;
    }
};

struct VariantOwner {
    GVariant* value = nullptr;
    VariantOwner() = default;
    explicit VariantOwner(GVariant* v) : value(v) {}
    ~VariantOwner() {
        if (value)
            g_variant_unref(value);
    }
    VariantOwner(const VariantOwner&) = delete;
    VariantOwner& operator=(const VariantOwner&) = delete;
};

struct Server {
    int family = AF_INET;
    std::string address;  // IP literal
    int port = 0;         // 0: the DNS port
    std::string name;     // the server's name for DNS over TLS, may be empty
    bool operator==(const Server&) const = default;
};

struct Domain {
    std::string name;
    bool routeOnly = false;
    bool operator==(const Domain&) const = default;
};

// What this backend changes of one link, as read before the change.
struct LinkState {
    int index = 0;
    std::string name;
    std::vector<Server> servers;
    std::vector<Domain> domains;
    bool defaultRoute = false;
};

nlohmann::json linkToJson(const LinkState& link, bool withServers) {
    nlohmann::json out = {{"index", link.index}, {"name", link.name}};
    out["domains"] = nlohmann::json::array();
    for (const auto& d : link.domains) out["domains"].push_back({d.name, d.routeOnly});
    if (withServers) {
        out["servers"] = nlohmann::json::array();
        for (const auto& s : link.servers)
            out["servers"].push_back({s.family, s.address, s.port, s.name});
        out["defaultRoute"] = link.defaultRoute;
    }
    return out;
}

// Throws nlohmann::json::exception on a malformed state.
LinkState linkFromJson(const nlohmann::json& in) {
    LinkState link;
    link.index = in.at("index").get<int>();
    link.name = in.at("name").get<std::string>();
    for (const auto& d : in.at("domains"))
        link.domains.push_back({d.at(0).get<std::string>(), d.at(1).get<bool>()});
    if (in.contains("servers"))
        for (const auto& s : in.at("servers"))
            link.servers.push_back({s.at(0).get<int>(), s.at(1).get<std::string>(),
                                    s.at(2).get<int>(), s.at(3).get<std::string>()});
    link.defaultRoute = in.value("defaultRoute", false);
    return link;
}

// One link as the snapshot keeps it: what to put back, and what this
// program's last write left there.
struct KeptLink {
    LinkState saved;
    bool servers = false;       // its servers are kept, not only its domains
    bool defaultRoute = false;  // its default-route flag is kept (the tunnel link)
    std::optional<LinkState> left;

    nlohmann::json toJson() const {
        auto out = linkToJson(saved, servers);
        if (left)
            out["left"] = linkToJson(*left, servers);
        return out;
    }
    static KeptLink fromJson(const nlohmann::json& in, bool servers, bool defaultRoute) {
        KeptLink link{linkFromJson(in), servers, defaultRoute, std::nullopt};
        if (in.contains("left"))
            link.left = linkFromJson(in.at("left"));
        return link;
    }
};

// A captured state: the tunnel link, the link that held the default route,
// other links whose domains it changed; "leftKnown" once a write noted what
// it left (a state without it, also one kept by an older release, puts back
// whatever differs).
struct KeptState {
    KeptLink link{{}, true, true, std::nullopt};
    std::optional<KeptLink> outside;
    std::vector<KeptLink> others;
    bool leftKnown = false;

    std::string parse(const std::string& text) {
        try {
            const auto doc = nlohmann::json::parse(text);
            link = KeptLink::fromJson(doc.at("link"), true, true);
            if (doc.contains("outside"))
                outside = KeptLink::fromJson(doc.at("outside"), true, false);
            for (const auto& other : doc.at("others"))
                others.push_back(KeptLink::fromJson(other, other.contains("servers"), false));
            leftKnown = doc.value("leftKnown", false);
        } catch (const nlohmann::json::exception& e) {
            return std::string("not a captured state: ") + e.what();
        }
        return {};
    }
    std::string dump() const {
        nlohmann::json doc = {{"link", link.toJson()}, {"others", nlohmann::json::array()}};
        if (outside)
            doc["outside"] = outside->toJson();
        for (const auto& other : others) doc["others"].push_back(other.toJson());
        if (leftKnown)
            doc["leftKnown"] = true;
        return doc.dump();
    }
    void forEach(const std::function<void(KeptLink&)>& visit) {
        visit(link);
        if (outside)
            visit(*outside);
        for (auto& other : others) visit(other);
    }
    KeptLink* find(int index) {
        KeptLink* found = nullptr;
        forEach([&](KeptLink& l) {
            if (!found && l.saved.index == index)
                found = &l;
        });
        return found;
    }
};

bool holdsEveryName(const std::vector<Domain>& domains) {
    return std::find(domains.begin(), domains.end(), Domain{kEveryName, true}) != domains.end();
}

// The inode of a bound UDP socket, made in this network namespace.
class NamespaceProbe {
  public:
    NamespaceProbe() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        struct stat info {};
        if (fd_ && ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
            ::fstat(fd_.get(), &info) == 0)
            inode_ = std::to_string(info.st_ino);
    }
    // True when the UDP sockets of process `pid`'s network namespace include
    // this one: the process sees the links this program sees. /proc/PID/net is
    // readable without privileges, unlike /proc/PID/ns.
    bool sharedWith(unsigned pid) const {
        if (inode_.empty() || pid == 0)
            return false;
        std::ifstream table("/proc/" + std::to_string(pid) + "/net/udp");
        std::string line;
        std::getline(table, line);  // header
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string field;
            for (int i = 0; i < 10 && fields >> field; ++i) {
            }
            if (fields && field == inode_)
                return true;
        }
        return false;
    }

  private:
    UniqueFd fd_;
    std::string inode_;
};

class ResolvedBackend final : public SystemDnsBackend {
  public:
    ResolvedBackend(GDBusConnection* bus, TunnelView tunnel)
        : bus_(bus), tunnel_(std::move(tunnel)) {}
    ~ResolvedBackend() override { g_object_unref(bus_); }

    std::string name() const override { return "systemd-resolved"; }

    std::vector<std::string> activeServices() override {
        const std::string link = tunnel_.link ? tunnel_.link() : std::string();
        if (!isServiceName(link) || ::if_nametoindex(link.c_str()) == 0)
            return {};
        return {link};
    }

    std::string readServers(const std::string& service,
                            std::vector<std::string>& servers) override {
        LinkState link;
        if (auto why = readLink(service, link); !why.empty())
            return why;
        std::vector<std::string> found;
        for (const auto& s : link.servers) found.push_back(s.address);
        servers = std::move(found);
        return {};
    }

    // resolved refuses some addresses outright (and one refused address fails
    // the whole list), and a link asks its servers on that link alone.
    std::string refusal(const std::string&, const std::string& server) override {
        if (auto why = dnsServerRefusal(server); !why.empty() || throughTunnel(server))
            return why;
        return refusalOutside(defaultRouteLink());
    }

    std::string takeNote() override { return std::exchange(note_, std::string()); }

    std::string writeServers(const std::string& service,
                             const std::vector<std::string>& servers) override {
        note_.clear();
        if (!isTunnelLink(service))
            return "not the tunnel link: " + service;
        const int index = linkIndex(service);
        // Looked up once: each uncovered server would read the routing table again.
        const std::string outsideLink = defaultRouteLink();
        std::vector<Server> covered, uncovered;
        for (const auto& server : servers) {
            // A server left out here is one refusal() names; the caller says why.
            if (!dnsServerRefusal(server).empty())
                continue;
            const bool inside = throughTunnel(server);
            if (!inside && !refusalOutside(outsideLink).empty())
                continue;
            const Server wanted{server.find(':') == std::string::npos ? AF_INET : AF_INET6, server};
            (inside ? covered : uncovered).push_back(wanted);
        }
        if (!servers.empty() && covered.empty() && uncovered.empty())
            return "none of the DNS servers can serve " + service;
        if (auto why = setServers(service, index, covered); !why.empty())
            return why;
        const std::vector<Domain> domains =
            covered.empty() ? std::vector<Domain>{} : std::vector<Domain>{{kEveryName, true}};
        if (auto why = setDomains(service, index, domains); !why.empty())
            return why;
        if (auto why = setDefaultRoute(service, index, !covered.empty()); !why.empty())
            return why;
        // The link that answers every name.
        int everyName = covered.empty() ? 0 : index;
        if (!uncovered.empty()) {
            LinkState outside;
            std::string why = readLink(outsideLink, outside);
            if (why.empty())
                why = putAhead(outside, uncovered, covered.empty());
            if (!why.empty()) {
                if (covered.empty())
                    return why;
                // The covered servers serve alone.
                for (const auto& server : uncovered)
                    note_ += (note_.empty() ? "" : " ") + server.address;
                note_ = "left out " + note_ + " -- " + why;
            } else if (covered.empty()) {
                everyName = outside.index;
            }
        }
        if (everyName == 0)
            return {};
        // No other link may share "every name" with the pushed servers.
        std::vector<LinkState> others;
        if (auto why = linksHoldingEveryName({everyName}, others); !why.empty())
            return why;
        for (auto& other : others) {
            std::erase(other.domains, Domain{kEveryName, true});
            if (auto why = setDomains(other.name, other.index, other.domains); !why.empty())
                return why;
        }
        return {};
    }

    // The tunnel link's servers, domains and default-route flag, the servers
    // and domains of the link that holds the default route, and the domains of
    // every other link that holds "~.".
    std::string captureState(const std::string& service, std::string& state) override {
        if (!isTunnelLink(service))
            return "not the tunnel link: " + service;
        KeptState kept;
        if (auto why = readLink(service, kept.link.saved); !why.empty())
            return why;
        if (auto why = addLinksInUse(kept); !why.empty())
            return why;
        state = kept.dump();
        return {};
    }

    // A kept setting comes back when this program changed it and it still
    // stands as the last write left it; another program's change stays. For a
    // state that does not know what was left, whatever differs comes back.
    std::string restoreState(const std::string&, const std::string& state) override {
        KeptState kept;
        if (auto why = kept.parse(state); !why.empty())
            return why;
        std::string errors;
        const auto note = [&errors](const std::string& why) {
            if (!why.empty())
                errors += (errors.empty() ? "" : "; ") + why;
        };
        kept.forEach([&](KeptLink& link) {
            // A link that has gone (or whose index another link now holds) is
            // left alone, and so is one that has what it had (a link networkd
            // manages refuses every change, also one that would change nothing).
            LinkState now;
            if (!sameLink(link.saved))
                return;
            if (auto why = readLink(link.saved.name, now); !why.empty())
                return note(why);
            const auto back = [&](const auto& saved, const auto& left, const auto& current) {
                if (current == saved)
                    return false;
                return !kept.leftKnown || (link.left && current == left);
            };
            const LinkState& saved = link.saved;
            const LinkState left = link.left.value_or(LinkState{});
            const bool servers = link.servers && back(saved.servers, left.servers, now.servers);
            const bool domains = back(saved.domains, left.domains, now.domains);
            const bool defaultRoute =
                link.defaultRoute && back(saved.defaultRoute, left.defaultRoute, now.defaultRoute);
            if (!servers && !domains && !defaultRoute)
                return;
            // A link that had nothing of its own gets resolved's own settings
            // back, when nothing of another program's stands on it.
            const bool wholly = (servers || now.servers == saved.servers) &&
                                (domains || now.domains == saved.domains) &&
                                (defaultRoute || now.defaultRoute == saved.defaultRoute);
            if (link.defaultRoute && wholly && saved.servers.empty() && saved.domains.empty())
                return note(revertLink(saved));
            if (servers)
                note(setServers(saved.name, saved.index, saved.servers));
            if (domains)
                note(setDomains(saved.name, saved.index, saved.domains));
            if (defaultRoute)
                note(setDefaultRoute(saved.name, saved.index, saved.defaultRoute));
        });
        return errors;
    }

    // What another program set since the last write becomes what to put back;
    // links the next write may change that are not kept yet are kept now.
    std::string prepareWrite(const std::string&, std::string& state) override {
        KeptState kept;
        if (auto why = kept.parse(state); !why.empty())
            return why;
        std::string why;
        if (kept.leftKnown)
            kept.forEach([&](KeptLink& link) {
                LinkState now;
                if (!why.empty() || !sameLink(link.saved))
                    return;
                if (why = readLink(link.saved.name, now); !why.empty())
                    return;
                const LinkState left = link.left.value_or(LinkState{});
                if (!link.left || now.servers != left.servers)
                    link.saved.servers = now.servers;
                if (!link.left || now.domains != left.domains)
                    link.saved.domains = now.domains;
                if (!link.left || now.defaultRoute != left.defaultRoute)
                    link.saved.defaultRoute = now.defaultRoute;
            });
        if (why.empty())
            why = addLinksInUse(kept);
        if (!why.empty())
            return why;
        kept.leftKnown = false;
        kept.forEach([](KeptLink& link) { link.left.reset(); });
        state = kept.dump();
        return {};
    }

    std::string noteWritten(const std::string&, std::string& state) override {
        KeptState kept;
        if (auto why = kept.parse(state); !why.empty())
            return why;
        std::string why;
        kept.forEach([&](KeptLink& link) {
            LinkState now;
            if (why.empty() && sameLink(link.saved) &&
                (why = readLink(link.saved.name, now)).empty())
                link.left = std::move(now);
        });
        if (!why.empty())
            return why;
        kept.leftKnown = true;
        state = kept.dump();
        return {};
    }

  private:
    // Keeps what the next write may change and `kept` does not hold yet, as it
    // is now: the servers and domains of the link that holds the default
    // route, the domains of other links that hold "~.".
    std::string addLinksInUse(KeptState& kept) {
        std::vector<int> skip{kept.link.saved.index};
        if (const std::string name = defaultRouteLink(); !name.empty()) {
            LinkState now;
            if (auto why = readLink(name, now); !why.empty())
                return why;
            skip.push_back(now.index);
            if (KeptLink* known = kept.find(now.index)) {
                if (!known->servers) {  // held "~." before it held the default route
                    known->servers = true;
                    known->saved.servers = now.servers;
                }
            } else if (!kept.outside) {
                kept.outside = KeptLink{std::move(now), true, false, std::nullopt};
            } else {
                kept.others.push_back({std::move(now), true, false, std::nullopt});
            }
        }
        std::vector<LinkState> holders;
        if (auto why = linksHoldingEveryName(skip, holders); !why.empty())
            return why;
        for (auto& holder : holders)
            if (!kept.find(holder.index))
                kept.others.push_back({std::move(holder), false, false, std::nullopt});
        return {};
    }

    static int linkIndex(const std::string& service) {
        return isServiceName(service) ? int(::if_nametoindex(service.c_str())) : 0;
    }
    static bool sameLink(const LinkState& link) {
        char name[IF_NAMESIZE] = {};
        return link.index > 0 && ::if_indextoname(unsigned(link.index), name) && link.name == name;
    }
    bool isTunnelLink(const std::string& service) {
        const auto active = activeServices();
        return std::find(active.begin(), active.end(), service) != active.end();
    }

    // Whether the tunnel's routes cover `server` (it carries IPv4 alone).
    bool throughTunnel(const std::string& server) const {
        const auto address = parseIpv4Address(server);
        if (!address || !tunnel_.routes)
            return false;
        const auto routes = tunnel_.routes();
        return std::any_of(routes.begin(), routes.end(), [&](const Ipv4Prefix& route) {
            return (*address & prefixMask(route.length)) == route.network().address;
        });
    }

    // Why a server outside the tunnel's routes cannot serve while `outsideLink`
    // holds the default route (empty: no link does).
    static std::string refusalOutside(const std::string& outsideLink) {
        return outsideLink.empty()
                   ? "outside the tunnel's routes, and no link holds a default route"
                   : std::string();
    }

    // The link that holds this network namespace's default route (IPv4, else
    // IPv6; the lowest metric wins), not the tunnel link; empty when none does.
    std::string defaultRouteLink() const {
        const std::string tunnel = tunnel_.link ? tunnel_.link() : std::string();
        std::string best;
        unsigned long bestMetric = 0;
        const auto consider = [&](const std::string& name, unsigned long metric) {
            if (name != tunnel && name != "lo" && isServiceName(name) &&
                (best.empty() || metric < bestMetric)) {
                best = name;
                bestMetric = metric;
            }
        };
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
        std::ifstream v4("/proc/net/route");
        std::string line;
        std::getline(v4, line);  // header
        while (std::getline(v4, line)) {
            std::istringstream fields(line);
            std::string name, destination, gateway, mask;
            unsigned long flags = 0, refs = 0, use = 0, metric = 0;
            if (fields >> name >> destination >> gateway >> std::hex >> flags >> std::dec >> refs >>
                    use >> metric >> mask &&
                destination == "00000000" && mask == "00000000" && (flags & RTF_UP))
                consider(name, metric);
        }
        if (!best.empty())
            return best;
        // Destination length Source length NextHop Metric RefCnt Use Flags Iface
        std::ifstream v6("/proc/net/ipv6_route");
        while (std::getline(v6, line)) {
            std::istringstream fields(line);
            std::string destination, length, source, sourceLength, hop, name;
            unsigned long metric = 0, refs = 0, use = 0, flags = 0;
            if (fields >> destination >> length >> source >> sourceLength >> hop >> std::hex >>
                    metric >> refs >> use >> flags >> name &&
                destination == std::string(32, '0') && length == "00" && (flags & RTF_UP) &&
                !(flags & RTF_REJECT))
                consider(name, metric);
        }
        return best;
    }

    // Puts `servers` ahead of the servers `link` has of its own (each address
    // once) and makes it hold "~." or give it up.
    std::string putAhead(const LinkState& link, const std::vector<Server>& servers,
                         bool everyName) {
        std::vector<Server> list = servers;
        for (const auto& own : link.servers)
            if (std::none_of(list.begin(), list.end(),
                             [&](const Server& s) { return s.address == own.address; }))
                list.push_back(own);
        std::vector<Domain> domains = link.domains;
        std::erase(domains, Domain{kEveryName, true});
        if (everyName)
            domains.insert(domains.begin(), Domain{kEveryName, true});
        // resolved keeps asking a link's current server for as long as it
        // stays in the list: the first pushed one alone makes it drop any
        // other, so the full list starts at the first pushed server.
        if (const std::vector<Server> first{servers.front()};
            !link.servers.empty() && link.servers != first)
            if (auto why = setServers(link.name, link.index, first); !why.empty())
                return why;
        if (auto why = setServers(link.name, link.index, list); !why.empty())
            return why;
        return domains == link.domains ? std::string() : setDomains(link.name, link.index, domains);
    }

    // A failed call as one line; resolved's refusals named for what they mean.
    static std::string callFailure(const std::string& what, const std::string& link,
                                   const GErrorText& error) {
        const std::string remote = error.remoteName();
        if (remote == "org.freedesktop.resolve1.LinkBusy")
            return "systemd-resolved will not change " + link +
                   ": systemd-networkd manages its DNS settings (LinkBusy)";
        if (remote == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired" ||
            remote == "org.freedesktop.DBus.Error.AccessDenied")
            return "systemd-resolved refused " + what + " on " + link +
                   ": not authorised (scripts/install-helper lets the helper's group do it) -- " +
                   error.text();
        return what + " " + link + ": " + error.text();
    }

    GVariant* call(const char* path, const char* interface, const char* method, GVariant* args,
                   const GVariantType* reply, GErrorText& error) {
        return g_dbus_connection_call_sync(bus_, kBusName, path, interface, method, args, reply,
                                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                           &error.error);
    }

    std::string readLink(const std::string& service, LinkState& out) {
        const int index = linkIndex(service);
        if (index <= 0)
            return "no link " + service;
        GErrorText error;
        VariantOwner path(call(kManagerPath, kManager, "GetLink", g_variant_new("(i)", index),
                               G_VARIANT_TYPE("(o)"), error));
        if (!path.value)
            return callFailure("GetLink", service, error);
        const gchar* object = nullptr;
        g_variant_get(path.value, "(&o)", &object);
        VariantOwner all(call(object, "org.freedesktop.DBus.Properties", "GetAll",
                              g_variant_new("(s)", kLink), G_VARIANT_TYPE("(a{sv})"), error));
        if (!all.value)
            return callFailure("the settings of", service, error);
        VariantOwner properties(g_variant_get_child_value(all.value, 0));
        LinkState link;
        link.index = index;
        link.name = service;
        VariantOwner servers(
            g_variant_lookup_value(properties.value, "DNSEx", G_VARIANT_TYPE("a(iayqs)")));
        VariantOwner domains(
            g_variant_lookup_value(properties.value, "Domains", G_VARIANT_TYPE("a(sb)")));
        VariantOwner defaultRoute(
            g_variant_lookup_value(properties.value, "DefaultRoute", G_VARIANT_TYPE_BOOLEAN));
        if (!servers.value || !domains.value || !defaultRoute.value)
            return "the settings of " + service + ": unexpected reply of systemd-resolved";
        GVariantIter iter;
        g_variant_iter_init(&iter, servers.value);
        gint32 family = 0;
        GVariant* bytes = nullptr;
        guint16 port = 0;
        const gchar* serverName = nullptr;
        while (g_variant_iter_next(&iter, "(i@ayq&s)", &family, &bytes, &port, &serverName)) {
            VariantOwner owned(bytes);
            gsize size = 0;
            const void* data = g_variant_get_fixed_array(bytes, &size, 1);
            char text[INET6_ADDRSTRLEN] = {};
            if (((family == AF_INET && size == 4) || (family == AF_INET6 && size == 16)) &&
                ::inet_ntop(family, data, text, sizeof text))
                link.servers.push_back({family, text, port, serverName});
        }
        g_variant_iter_init(&iter, domains.value);
        const gchar* domain = nullptr;
        gboolean routeOnly = FALSE;
        while (g_variant_iter_next(&iter, "(&sb)", &domain, &routeOnly))
            link.domains.push_back({domain, routeOnly != FALSE});
        link.defaultRoute = g_variant_get_boolean(defaultRoute.value) != FALSE;
        out = std::move(link);
        return {};
    }

    // The links but those in `except` whose domains include "~.", with all their domains.
    std::string linksHoldingEveryName(const std::vector<int>& except, std::vector<LinkState>& out) {
        GErrorText error;
        VariantOwner reply(call(kManagerPath, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", kManager, "Domains"), G_VARIANT_TYPE("(v)"),
                                error));
        if (!reply.value)
            return callFailure("the domains of", "every link", error);
        VariantOwner list;
        g_variant_get(reply.value, "(v)", &list.value);
        if (!g_variant_is_of_type(list.value, G_VARIANT_TYPE("a(isb)")))
            return "the domains of every link: unexpected reply of systemd-resolved";
        std::vector<int> indexes;
        GVariantIter iter;
        g_variant_iter_init(&iter, list.value);
        gint32 index = 0;
        const gchar* domain = nullptr;
        gboolean routeOnly = FALSE;
        while (g_variant_iter_next(&iter, "(i&sb)", &index, &domain, &routeOnly))
            if (index > 0 && std::find(except.begin(), except.end(), index) == except.end() &&
                routeOnly && std::string(domain) == kEveryName &&
                std::find(indexes.begin(), indexes.end(), index) == indexes.end())
                indexes.push_back(index);
        std::vector<LinkState> found;
        for (const int i : indexes) {
            char name[IF_NAMESIZE] = {};
            if (!::if_indextoname(unsigned(i), name))
                continue;
            LinkState link;
            if (auto why = readLink(name, link); !why.empty())
                return why;
            if (holdsEveryName(link.domains))
                found.push_back(std::move(link));
        }
        out = std::move(found);
        return {};
    }

    std::string setServers(const std::string& link, int index, const std::vector<Server>& servers) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iayqs)"));
        for (const auto& server : servers) {
            unsigned char bytes[16];
            const gsize size = server.family == AF_INET ? 4 : 16;
            if (::inet_pton(server.family, server.address.c_str(), bytes) != 1) {
                g_variant_builder_clear(&builder);
                return "not an IP address: " + server.address;
            }
            g_variant_builder_add(&builder, "(i@ayqs)", server.family,
                                  g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes, size, 1),
                                  guint16(server.port), server.name.c_str());
        }
        GErrorText error;
        VariantOwner reply(call(kManagerPath, kManager, "SetLinkDNSEx",
                                g_variant_new("(ia(iayqs))", index, &builder), nullptr, error));
        return reply.value ? std::string() : callFailure("SetLinkDNSEx", link, error);
    }

    std::string setDomains(const std::string& link, int index, const std::vector<Domain>& domains) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(sb)"));
        for (const auto& d : domains)
            g_variant_builder_add(&builder, "(sb)", d.name.c_str(), gboolean(d.routeOnly));
        GErrorText error;
        VariantOwner reply(call(kManagerPath, kManager, "SetLinkDomains",
                                g_variant_new("(ia(sb))", index, &builder), nullptr, error));
        return reply.value ? std::string() : callFailure("SetLinkDomains", link, error);
    }

    std::string setDefaultRoute(const std::string& link, int index, bool on) {
        GErrorText error;
        VariantOwner reply(call(kManagerPath, kManager, "SetLinkDefaultRoute",
                                g_variant_new("(ib)", index, gboolean(on)), nullptr, error));
        return reply.value ? std::string() : callFailure("SetLinkDefaultRoute", link, error);
    }

    std::string revertLink(const LinkState& link) {
        GErrorText error;
        VariantOwner reply(call(kManagerPath, kManager, "RevertLink",
                                g_variant_new("(i)", link.index), nullptr, error));
        return reply.value ? std::string() : callFailure("RevertLink", link.name, error);
    }

    GDBusConnection* bus_;
    TunnelView tunnel_;
    std::string note_;
};

// The process id of resolved on `bus`; 0 when it does not run there.
unsigned resolvedProcess(GDBusConnection* bus) {
    GErrorText error;
    VariantOwner reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error.error));
    guint32 pid = 0;
    if (reply.value)
        g_variant_get(reply.value, "(u)", &pid);
    return pid;
}

}  // namespace

std::unique_ptr<SystemDnsBackend> createResolvedBackend(TunnelView tunnel) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        if (error)
            g_error_free(error);
        return nullptr;
    }
    // Link indexes belong to a network namespace, and the system bus may lead
    // to the resolved of another one (a namespace made with `ip netns`): that
    // one is never used.
    if (!NamespaceProbe().sharedWith(resolvedProcess(bus))) {
        g_object_unref(bus);
        return nullptr;
    }
    return std::make_unique<ResolvedBackend>(bus, std::move(tunnel));
}

}  // namespace mirel::platform
