/*
 * Turns the tunnel parameters into JSON and back. toJson writes every field in order. fromJson
 * reads each key through one reader whose ok state gathers any failure, so a single check at the
 * end returns either the whole record or none of it, with the reason in `error`.
 */
#include "mirel/model/tunnel_info.h"

#include "mirel/base/json_reader.h"
#include "mirel/base/json_writer.h"

namespace mirel {
namespace {

// An absent list is written as null and a present one, even an empty one, as an array, so the two
// stay distinct on the wire.
void writeList(JsonWriter& w, const std::optional<std::vector<std::string>>& list) {
    if (list)
        w.value(*list);
    else
        w.null();
}

}  // namespace

std::string tunnelInfo::toJson() const {
    JsonWriter w;
    w.beginObject();
    w.key("ServerIp").value(ServerIp);
    w.key("ServerPort").value(ServerPort);
    w.key("RouteEntries");
    writeList(w, RouteEntries);
    w.key("ExcludeRouteEntries");
    writeList(w, ExcludeRouteEntries);
    w.key("TunnelIp").value(TunnelIp);
    w.key("TunnelPort").value(TunnelPort);
    w.key("ZantivpnKey").value(ZantivpnKey);
    w.key("TunnelKeys").beginArray();
    for (const auto& key : TunnelKeys) w.value(key);
    w.endArray();
    w.key("ZantivpnId").value(ZantivpnId);
    // Widened before writing; fromJson reads it back into 16 bits, so a value above 255 fails
    // instead of wrapping.
    w.key("TunnelKeyIndex").value(static_cast<std::uint32_t>(TunnelKeyIndex));
    w.endObject();
    return w.take();
}

std::optional<tunnelInfo> tunnelInfo::fromJson(std::string_view json, std::string* error) {
    JsonObjectReader r(json);
    tunnelInfo info;
    r.get("ServerIp", info.ServerIp);
    r.get("ServerPort", info.ServerPort);
    if (r.has("RouteEntries"))
        r.get("RouteEntries", info.RouteEntries.emplace());
    if (r.has("ExcludeRouteEntries"))
        r.get("ExcludeRouteEntries", info.ExcludeRouteEntries.emplace());
    r.get("TunnelIp", info.TunnelIp);
    r.get("TunnelPort", info.TunnelPort);
    r.get("ZantivpnKey", info.ZantivpnKey);
    if (r.has("TunnelKeys")) {
        std::vector<std::string> keys;
        r.get("TunnelKeys", keys);
        // Checked only when the list itself decoded. For example, 255 keys fail here, and the copy
        // loop below then never runs, so `keys` is never indexed past its end.
        if (r.ok() && keys.size() != kTunnelKeySlots)
            r.fail("TunnelKeys holds " + std::to_string(keys.size()) + " keys, not 256");
        for (std::size_t i = 0; r.ok() && i < kTunnelKeySlots; ++i) info.TunnelKeys[i] = keys[i];
    }
    r.get("ZantivpnId", info.ZantivpnId);
    std::uint16_t index = 0;
    r.get("TunnelKeyIndex", index);
    if (r.ok() && index > 255)
        r.fail("TunnelKeyIndex out of range");
    info.TunnelKeyIndex = static_cast<std::uint8_t>(index);
    if (!r.ok()) {
        if (error)
            *error = r.error();
        return std::nullopt;
    }
    return info;
}

}  // namespace mirel
