/*
 * Decodes the controller's JSON messages into response and server-request records, checks them and
 * converts what they carry. Each decode function reads every field through one JsonObjectReader. A
 * failure anywhere, nested ones included, makes the result nullopt and hands back the reader's
 * error text. getList and getObject build nested records in fresh storage and pass an inner
 * failure up, prefixed with its key. The legality checks decide whether a cipher spec or tunnel
 * config may be used. applyCipherSpecs, routesFromPush and dnsListFrom then turn checked content
 * into tunnel keys, routes and DNS lists, logging and leaving out bad or surplus entries.
 */
#include "mirel/controller/controller_records.h"

#include <arpa/inet.h>

#include <functional>

#include "mirel/base/json_reader.h"
#include "mirel/base/logger.h"
#include "mirel/base/util.h"

namespace mirel {
namespace {

// Decodes the list under `key` element by element; each element must be an
// object (null elements stay zero records, as the peers' decoder leaves them).
template <typename T>
void getList(JsonObjectReader& reader, std::string_view key, std::vector<T>& out,
             const std::function<void(JsonObjectReader&, T&)>& decodeOne) {
    // Once the reader has failed, no further list is decoded. An absent or null key leaves `out`
    // as it was.
    const auto* value = reader.ok() ? reader.find(key) : nullptr;
    if (!value || value->is_null())
        return;
    if (!value->is_array())
        return reader.fail("cannot decode " + std::string(key) + " as a list");
    // Items are gathered apart from `out`, so a failure part-way leaves `out` unchanged rather
    // than half filled.
    std::vector<T> items;
    for (const auto& element : *value) {
        T item{};
        if (!element.is_null()) {
            if (!element.is_object())
                return reader.fail("cannot decode an element of " + std::string(key));
            // Each element gets its own reader. Its failure is copied into the outer reader under
            // the list's key, for example "cipherSpec: " followed by the inner error.
            JsonObjectReader inner(element);
            decodeOne(inner, item);
            if (!inner.ok())
                return reader.fail(std::string(key) + ": " + inner.error());
        }
        items.push_back(std::move(item));
    }
    out = std::move(items);
}

// Decodes the object under `key` into `out` (left empty when absent or null).
template <typename T>
void getObject(JsonObjectReader& reader, std::string_view key, std::optional<T>& out,
               const std::function<void(JsonObjectReader&, T&)>& decodeOne) {
    // When reader.object yields nothing, `out` keeps its earlier value, which is normally empty.
    auto inner = reader.object(key);
    if (!inner)
        return;
    T item{};
    decodeOne(*inner, item);
    if (!inner->ok())
        return reader.fail(std::string(key) + ": " + inner->error());
    // `out` is set only after the nested fields decoded without error.
    out = std::move(item);
}

void decodeRedirect(JsonObjectReader& r, redirectInfo& out) {
    r.get("suggestedMirelId", out.suggestedMirelId);
    r.get("controllerDomain", out.controllerDomain);
    r.get("controllerVip", out.controllerVip);
    r.get("controllerPort", out.controllerPort);
    r.get("kestoEndpoint", out.kestoEndpoint);
    r.get("kestoEndpointVip", out.kestoEndpointVip);
    r.get("kestoBucket", out.kestoBucket);
    r.get("lumoEndpoint", out.lumoEndpoint);
    r.get("lumoEndpointVip", out.lumoEndpointVip);
    r.get("lumoProject", out.lumoProject);
}

// The set's own id comes first, then its list of key entries. A null entry stays a zero
// cipherSpecEntry.
void decodeCipherSet(JsonObjectReader& r, cipherSpecSet& out) {
    r.get("dravikInstanceId", out.DravikInstanceId);
    getList<cipherSpecEntry>(r, "cipherSpec", out.CipherSpec,
                             [](JsonObjectReader& e, cipherSpecEntry& entry) {
                                 e.get("encKey", entry.EncKey);
                                 e.get("authKey", entry.AuthKey);
                                 e.get("index", entry.Index);
                             });
}

// Treats the byte as a code point from 0 to 255 and appends its UTF-8 form. For example, 0x41
// stays one byte 'A', while 0xE9 becomes the two bytes 0xC3 0xA9.
void appendCodePoint(std::string& out, unsigned char byte) {
    if (byte < 0x80) {
        out += static_cast<char>(byte);
    } else {
        out += static_cast<char>(0xC0 | (byte >> 6));
        out += static_cast<char>(0x80 | (byte & 0x3F));
    }
}

// Always returns at least one piece, and pieces are not trimmed. For example, "" gives {""},
// "a,,b" gives {"a","","b"} and "a," gives {"a",""}.
std::vector<std::string> splitAtComma(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        pieces.emplace_back(
            text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos)
            return pieces;
        start = comma + 1;
    }
}

// At most five digits, so the value stays under 100000 and cannot overflow. Leading zeros pass, so
// "08080" is 8080, while "0" and "65536" fail.
bool isDecimalPort(std::string_view text) {
    if (text.empty() || text.size() > 5)
        return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

}  // namespace

// Returns nullopt with `error` filled when any field, or any nested list or object, failed to
// decode. Fields absent from the body keep their default values.
std::optional<responseContent> responseContent::decode(std::string_view body, std::string& error) {
    JsonObjectReader r(body);
    responseContent c;
    r.get("action", c.Action);
    r.get("requestId", c.RequestId);
    r.get("code", c.Code);
    r.get("message", c.Message);
    r.get("sn", c.Sn);
    r.get("kestoBucketName", c.KestoBucketName);
    r.get("kestoEndpoint", c.KestoEndpoint);
    r.get("kestoObjectName", c.KestoObjectName);
    r.get("shouldUpdate", c.ShouldUpdate);
    r.get("version", c.Version);
    r.get("suggestedMirelId", c.SuggestedMirelId);
    r.get("timestamp", c.Timestamp);
    r.get("boxNewestVersion", c.BoxNewestVersion);
    getObject<stsInfoStruct>(r, "stsInfo", c.StsInfo, [](JsonObjectReader& s, stsInfoStruct& sts) {
        s.get("asKeyId", sts.AsKeyId);
        s.get("asKeySecret", sts.AsKeySecret);
        s.get("stsToken", sts.StsToken);
        s.get("validityTime", sts.ValidityTime);
    });
    r.get("accessServers", c.AccessServers);
    getObject<redirectInfo>(r, "redirectInfo", c.RedirectInfo, decodeRedirect);
    getList<cipherSpecSet>(r, "cipherSpecList", c.CipherSpecList, decodeCipherSet);
    // configValue nests a dns object, so a failure inside dns surfaces as "configValue: dns: ..."
    // through the two getObject levels.
    getObject<clientConfig>(
        r, "configValue", c.ConfigValue, [](JsonObjectReader& v, clientConfig& config) {
            getObject<dnsSettings>(v, "dns", config.Dns, [](JsonObjectReader& d, dnsSettings& dns) {
                d.get("dnsAddress", dns.DnsAddress);
                d.get("recoverDnsAddress", dns.RecoverDnsAddress);
            });
        });
    getList<redirectInfo>(r, "availableInstances", c.AvailableInstances, decodeRedirect);
    if (!r.ok()) {
        error = r.error();
        return std::nullopt;
    }
    return c;
}

// Works like responseContent::decode, over the fields a server request carries.
std::optional<serverRequestContent> serverRequestContent::decode(std::string_view body,
                                                                 std::string& error) {
    JsonObjectReader r(body);
    serverRequestContent c;
    r.get("action", c.Action);
    r.get("subnet", c.Subnet);
    r.get("requestId", c.RequestId);
    r.get("outBps", c.OutBps);
    r.get("inBps", c.InBps);
    r.get("zantiUid", c.ZantiUid);
    r.get("bid", c.Bid);
    r.get("cloudBoxId", c.CloudBoxId);
    r.get("serverIp", c.ServerIp);
    r.get("serverPort", c.ServerPort);
    r.get("dataLinkSubnet", c.DataLinkSubnet);
    getList<pushRouteEntry>(
        r, "pushRouteEntries", c.PushRouteEntries,
        [](JsonObjectReader& e, pushRouteEntry& entry) { e.get("subnet", entry.Subnet); });
    getList<cipherSpecSet>(r, "cipherSpecList", c.CipherSpecList, decodeCipherSet);
    getList<zantivpnConfigEntry>(r, "zantivpnConfig", c.ZantivpnConfig,
                                 [](JsonObjectReader& e, zantivpnConfigEntry& entry) {
                                     e.get("zantivpnId", entry.ZantivpnId);
                                     e.get("encapType", entry.EncapType);
                                     e.get("encryptType", entry.EncryptType);
                                     e.get("enableOpt", entry.EnableOpt);
                                     e.get("sourceIp", entry.SourceIp);
                                     e.get("sport", entry.Sport);
                                     e.get("destIp", entry.DestIp);
                                     e.get("dport", entry.Dport);
                                     e.get("key", entry.Key);
                                 });
    if (!r.ok()) {
        error = r.error();
        return std::nullopt;
    }
    return c;
}

// Only the first set is examined. It must hold exactly five entries, each with an EncKey of
// exactly 16 bytes. Later sets and AuthKey are not checked.
bool cipherSpecListLegal(const std::vector<cipherSpecSet>& list) {
    if (list.empty() || list.front().CipherSpec.size() != 5)
        return false;
    for (const auto& entry : list.front().CipherSpec)
        if (entry.EncKey.size() != 16)
            return false;
    return true;
}

// Any action other than PullCipherSpecResponse is refused, whatever its cipher list holds.
bool checkServerResponseLegality(const responseContent& content) {
    return content.Action == "PullCipherSpecResponse" &&
           cipherSpecListLegal(content.CipherSpecList);
}

// Returns an empty string when the entry is usable, otherwise the first problem found. Checks run
// in order: source address form, tunnel address, access server, the two addresses together, then
// dport.
std::string tunnelConfigProblem(const zantivpnConfigEntry& entry) {
    // What the agent keeps, the helper must be able to use: the helper applies
    // the tunnel address and the access server by these same rules.
    // An address, which the helper sets with length 32: a length of its own
    // (a "/0") is no part of it.
    if (!ipv4AddressValue(entry.SourceIp))
        return "sourceIp \"" + entry.SourceIp +
               "\" cannot be the tunnel address: not a dotted IPv4 address (the tunnel address "
               "is set with prefix length 32)";
    // The "/32" mirrors the prefix length the helper uses, so the same refusal rules apply here.
    if (auto why = tunnelAddressRefusal(entry.SourceIp + "/32"); !why.empty())
        return "sourceIp \"" + entry.SourceIp + "\" cannot be the tunnel address: " + why;
    if (auto why = accessServerRefusal(entry.DestIp); !why.empty())
        return "destIp \"" + entry.DestIp + "\" cannot be the access server: " + why;
    if (auto why = ipv4TunnelBesideServerRefusal(*ipv4AddressValue(entry.SourceIp),
                                                 *ipv4AddressValue(entry.DestIp));
        !why.empty())
        return "sourceIp \"" + entry.SourceIp + "\" cannot be the tunnel address: " + why;
    if (!isDecimalPort(entry.Dport))
        return "dport \"" + entry.Dport + "\" is not a port";
    return {};
}

// Only the two actions below can pass; every other action is refused.
bool checkServerRequestLegality(const serverRequestContent& content) {
    if (content.Action == "SetZantiVpnConfigRequest") {
        // Only the first config entry is checked and used. Type or key-length mismatches are
        // refused without a log line; only address and port problems are logged.
        if (content.ZantivpnConfig.empty())
            return false;
        const auto& first = content.ZantivpnConfig.front();
        if (first.EncapType != "udp" || first.EncryptType != "wireguard" || first.Key.size() != 16)
            return false;
        const std::string problem = tunnelConfigProblem(first);
        if (!problem.empty()) {
            logMessage(LogError, "Agent: SetZantiVpnConfigRequest refused -- " + problem);
            return false;
        }
        return true;
    }
    if (content.Action == "UpdateCipherSpecRequest")
        return cipherSpecListLegal(content.CipherSpecList);
    return false;
}

// For a non-negative index the slot lies in 1..255. For example, 0 gives 1, 254 gives 255, and 255
// wraps back to 1.
std::uint8_t keySlot(std::int64_t index) {
    return static_cast<std::uint8_t>(index % 255 + 1);
}

// Appends up to the first 16 bytes, in reverse order, each as a UTF-8 code point. For example,
// "abc" becomes "abccba", and a byte 0xE9 adds two bytes in the tail.
std::string keyString(std::string_view encKey) {
    std::string out(encKey);
    const std::size_t n = std::min<std::size_t>(16, encKey.size());
    for (std::size_t k = n; k-- > 0;) appendCodePoint(out, static_cast<unsigned char>(encKey[k]));
    return out;
}

// Expects a list that passed cipherSpecListLegal, because front() and entries[2] assume a first
// set with at least three entries. The third entry's index selects the active key slot.
void applyCipherSpecs(tunnelInfo& tunnel, const std::vector<cipherSpecSet>& list) {
    const auto& entries = list.front().CipherSpec;
    tunnel.TunnelKeyIndex = keySlot(entries[2].Index);
    // Entries whose indexes map to the same slot overwrite one another; the later entry wins.
    for (const auto& entry : entries)
        tunnel.TunnelKeys[keySlot(entry.Index)] = keyString(entry.EncKey);
}

namespace {

// One line for the entries of a list beyond its bound, rather than one each.
void logBeyondBound(std::size_t count, std::string_view what, std::size_t bound) {
    // Nothing is logged when no entry went beyond the bound.
    if (count > 0)
        logMessage(LogError, "Agent: " + std::to_string(count) + " " + std::string(what) +
                                 " entries from the controller beyond the first " +
                                 std::to_string(bound) + " left out");
}

}  // namespace

// Each entry's Subnet may hold several comma-separated routes. Refused pieces are logged and
// skipped, and valid pieces past kMaxPushedRoutes are only counted.
std::vector<std::string> routesFromPush(const std::vector<pushRouteEntry>& entries) {
    std::vector<std::string> routes;
    std::size_t beyond = 0;
    for (const auto& entry : entries) {
        for (auto& piece : splitAtComma(entry.Subnet)) {
            // A route the helper would refuse would stop the whole tunnel's start.
            if (auto why = routeRefusal(piece); !why.empty())
                logMessage(LogError,
                           "Agent: route \"" + piece + "\" from the controller left out -- " + why);
            else if (routes.size() == kMaxPushedRoutes)
                ++beyond;
            else
                routes.push_back(std::move(piece));
        }
    }
    logBeyondBound(beyond, "route", kMaxPushedRoutes);
    // The probe route is always added last, even for empty input. The result therefore holds
    // between 1 and kMaxPushedRoutes + 1 routes.
    routes.emplace_back(kInBandProbeRoute);
    return routes;
}

// An empty string yields an empty list rather than one empty piece. `what` names the list in log
// lines.
std::vector<std::string> dnsListFrom(std::string_view joined, std::string_view what) {
    std::vector<std::string> list;
    if (joined.empty())
        return list;
    std::size_t beyond = 0;
    // Non-address pieces are logged and skipped without using up a place. Only valid addresses
    // count toward kMaxDnsEntries.
    for (auto& piece : splitAtComma(joined)) {
        if (!isIpAddress(piece))
            logMessage(LogError, "Agent: " + std::string(what) + " entry \"" + piece +
                                     "\" from the controller is not an IP address, left out");
        else if (list.size() == kMaxDnsEntries)
            ++beyond;
        else
            list.push_back(std::move(piece));
    }
    logBeyondBound(beyond, what, kMaxDnsEntries);
    return list;
}

}  // namespace mirel
