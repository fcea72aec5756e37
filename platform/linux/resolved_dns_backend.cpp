// systemd-resolved over its D-Bus API (org.freedesktop.resolve1): per-link DNS
// servers. A link with an IPv4 or IPv6 default route is an active service.
// resolved lets a caller holding CAP_NET_ADMIN change a link's servers.
#include <arpa/inet.h>
#include <gio/gio.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/dns/dns_backend.h"

namespace mirel::platform {

namespace {

constexpr const char* kBusName = "org.freedesktop.resolve1";
constexpr const char* kManagerPath = "/org/freedesktop/resolve1";
constexpr const char* kManager = "org.freedesktop.resolve1.Manager";
// Each synchronous D-Bus call waits at most 5 seconds.
constexpr int kCallTimeoutMs = 5000;

// Frees the GError on scope exit, so the early returns cannot leak it.
struct GErrorText {
    GError* error = nullptr;
    ~GErrorText() {
        if (error)
            g_error_free(error);
    }
    std::string text() const { return error ? error->message : "unknown D-Bus failure"; }
};

// Drops one GVariant reference on scope exit.
struct VariantOwner {
    GVariant* value = nullptr;
    ~VariantOwner() {
        if (value)
            g_variant_unref(value);
    }
};

// Links named by a default route in /proc/net/route (IPv4) and
// /proc/net/ipv6_route, in the order the kernel lists them.
std::vector<std::string> defaultRouteLinks() {
    std::vector<std::string> links;
    // A link with both an IPv4 and an IPv6 default route appears once, at its first position.
    const auto add = [&](const std::string& name) {
        if (isServiceName(name) && std::find(links.begin(), links.end(), name) == links.end())
            links.push_back(name);
    };
    std::ifstream v4("/proc/net/route");
    std::string line;
    // /proc/net/route starts with a header line. /proc/net/ipv6_route has none.
    std::getline(v4, line);  // header
    while (std::getline(v4, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refs, use, metric, mask;
        if (fields >> name >> destination >> gateway >> flags >> refs >> use >> metric >> mask &&
            destination == "00000000" && mask == "00000000")
            add(name);
    }
    std::ifstream v6("/proc/net/ipv6_route");
    while (std::getline(v6, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, next, metric, refs, use, flags, name;
        if (fields >> destination >> prefix >> source >> sourcePrefix >> next >> metric >> refs >>
                use >> flags >> name &&
            destination == std::string(32, '0') && prefix == "00" && name != "lo")
            add(name);
    }
    return links;
}

class ResolvedBackend final : public SystemDnsBackend {
  public:
    // Takes over the caller's bus reference and releases it in the destructor.
    explicit ResolvedBackend(GDBusConnection* bus) : bus_(bus) {}
    ~ResolvedBackend() override { g_object_unref(bus_); }

    std::string name() const override { return "systemd-resolved"; }

    std::vector<std::string> activeServices() override { return defaultRouteLinks(); }

    std::string readServers(const std::string& service,
                            std::vector<std::string>& servers) override {
        const int index = linkIndex(service);
        // if_nametoindex yields 0 for an unknown name, and linkIndex also gives 0 for rejected
        // names.
        if (index <= 0)
            return "no link " + service;
        GErrorText error;
        VariantOwner link;
        link.value = g_dbus_connection_call_sync(
            bus_, kBusName, kManagerPath, kManager, "GetLink", g_variant_new("(i)", index),
            G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error.error);
        if (!link.value)
            return "GetLink: " + error.text();
        const gchar* path = nullptr;
        // &o borrows the path string from link.value, so `link` must outlive `path`.
        g_variant_get(link.value, "(&o)", &path);
        VariantOwner reply;
        reply.value = g_dbus_connection_call_sync(
            bus_, kBusName, path, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.freedesktop.resolve1.Link", "DNS"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error.error);
        if (!reply.value)
            return "DNS of " + service + ": " + error.text();
        VariantOwner list;
        // Unwraps the property's inner variant; `list` owns the result.
        g_variant_get(reply.value, "(v)", &list.value);
        if (!g_variant_is_of_type(list.value, G_VARIANT_TYPE("a(iay)")))
            return "DNS of " + service + ": unexpected type";
        std::vector<std::string> found;
        GVariantIter iter;
        g_variant_iter_init(&iter, list.value);
        gint32 family = 0;
        GVariant* bytes = nullptr;
        // @ay returns a new reference to the address bytes, released at the end of each pass.
        while (g_variant_iter_next(&iter, "(i@ay)", &family, &bytes)) {
            gsize size = 0;
            const void* data = g_variant_get_fixed_array(bytes, &size, 1);
            char text[INET6_ADDRSTRLEN] = {};
            // Entries whose family and byte count disagree are skipped silently.
            if ((family == AF_INET && size == 4) || (family == AF_INET6 && size == 16))
                if (::inet_ntop(family, data, text, sizeof text))
                    found.emplace_back(text);
            g_variant_unref(bytes);
        }
        // `servers` changes only when the whole read succeeded.
        servers = std::move(found);
        return {};
    }

    std::string writeServers(const std::string& service,
                             const std::vector<std::string>& servers) override {
        const int index = linkIndex(service);
        if (index <= 0)
            return "no link " + service;
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iay)"));
        for (const auto& server : servers) {
            unsigned char bytes[16];
            int family = AF_INET;
            gsize size = 4;
            if (::inet_pton(AF_INET, server.c_str(), bytes) != 1) {
                family = AF_INET6;
                size = 16;
                if (::inet_pton(AF_INET6, server.c_str(), bytes) != 1) {
                    // The builder is cleared because it will not be consumed by a call.
                    g_variant_builder_clear(&builder);
                    return "not an IP address: " + server;
                }
            }
            g_variant_builder_add(&builder, "(i@ay)", family,
                                  g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes, size, 1));
        }
        GErrorText error;
        VariantOwner reply;
        // g_variant_new ends the builder and takes its value. An empty list asks resolved to clear
        // the link's servers.
        reply.value = g_dbus_connection_call_sync(
            bus_, kBusName, kManagerPath, kManager, "SetLinkDNS",
            g_variant_new("(ia(iay))", index, &builder), nullptr, G_DBUS_CALL_FLAGS_NONE,
            kCallTimeoutMs, nullptr, &error.error);
        if (!reply.value)
            return "SetLinkDNS " + service + ": " + error.text();
        return {};
    }

    std::string captureState(const std::string& service, std::string& state) override {
        std::vector<std::string> servers;
        if (auto why = readServers(service, servers); !why.empty())
            return why;
        std::string text;
        for (const auto& s : servers) text += (text.empty() ? "" : " ") + s;
        state = text;
        return {};
    }

    std::string restoreState(const std::string& service, const std::string& state) override {
        std::vector<std::string> servers;
        std::istringstream words(state);
        for (std::string w; words >> w;) servers.push_back(w);
        return writeServers(service, servers);
    }

  private:
    static int linkIndex(const std::string& service) {
        return isServiceName(service) ? int(::if_nametoindex(service.c_str())) : 0;
    }

    GDBusConnection* bus_;
};

}  // namespace

std::unique_ptr<SystemDnsBackend> createResolvedBackend() {
    GError* error = nullptr;
    // Returns null when the system bus is unreachable or no process owns resolve1, so the caller
    // can pick another backend.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        if (error)
            g_error_free(error);
        return nullptr;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    // Stays FALSE when the NameHasOwner call fails, which counts as resolved not running.
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    if (error)
        g_error_free(error);
    if (!owned) {
        g_object_unref(bus);
        return nullptr;
    }
    // The bus reference passes to the backend, which releases it.
    return std::make_unique<ResolvedBackend>(bus);
}

}  // namespace mirel::platform
