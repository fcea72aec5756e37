#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/base/util.h"
#include "mirel/model/agent_records.h"
#include "mirel/model/tunnel_info.h"

namespace mirel {

// The JSON records the controller sends: responses (commands 4 and 8) and
// requests of its own (command 5). Decoding follows the peers' habits (keys
// match ignoring case, an exact match wins; unknown keys are ignored; a missing
// key leaves the field empty; a value of the wrong JSON type fails the whole
// decode). Plain records, no locking.

struct stsInfoStruct {
    std::string AsKeyId;
    std::string AsKeySecret;
    std::string StsToken;
    std::int64_t ValidityTime = 0;
};

struct dnsSettings {
    std::string DnsAddress;         // servers joined by ","
    std::string RecoverDnsAddress;  // servers joined by ","
};

struct clientConfig {
    std::optional<dnsSettings> Dns;
};

struct cipherSpecEntry {
    std::string EncKey;  // key material, 16 bytes
    std::string AuthKey;
    std::int64_t Index = 0;
};

struct cipherSpecSet {
    std::string DravikInstanceId;
    std::vector<cipherSpecEntry> CipherSpec;
};

// Body of a bind response (command 4) and of every response (command 8).
struct responseContent {
    std::string Action;
    std::string RequestId;
    std::int64_t Code = 0;
    std::string Message;
    std::string Sn;
    std::string KestoBucketName;
    std::string KestoEndpoint;
    std::string KestoObjectName;
    std::string ShouldUpdate;
    std::string Version;
    std::string SuggestedMirelId;
    double Timestamp = 0;
    std::string BoxNewestVersion;
    std::optional<stsInfoStruct> StsInfo;
    std::vector<std::string> AccessServers;
    std::optional<redirectInfo> RedirectInfo;
    std::vector<cipherSpecSet> CipherSpecList;
    std::optional<clientConfig> ConfigValue;
    std::vector<redirectInfo> AvailableInstances;

    // std::nullopt and the decoder's reason in `error` when the body is not a
    // JSON object of the right field types.
    static std::optional<responseContent> decode(std::string_view body, std::string& error);
};

struct pushRouteEntry {
    std::string Subnet;  // one prefix, or several joined by ","
};

struct zantivpnConfigEntry {
    std::uint32_t ZantivpnId = 0;
    std::string EncapType;
    std::string EncryptType;
    std::string EnableOpt;
    std::string SourceIp;
    std::string Sport;
    std::string DestIp;
    std::string Dport;
    std::string Key;
};

// Body of a controller request (command 5).
struct serverRequestContent {
    std::string Action;
    std::string Subnet;
    std::string RequestId;
    std::int64_t OutBps = 0;
    std::int64_t InBps = 0;
    std::string ZantiUid;
    std::string Bid;
    std::string CloudBoxId;
    std::string ServerIp;
    std::int64_t ServerPort = 0;
    std::string DataLinkSubnet;
    std::vector<pushRouteEntry> PushRouteEntries;
    std::vector<cipherSpecSet> CipherSpecList;
    std::vector<zantivpnConfigEntry> ZantivpnConfig;

    static std::optional<serverRequestContent> decode(std::string_view body, std::string& error);
};

// The cipher-spec list test: a first set with exactly 5 entries, each "encKey"
// exactly 16 bytes long.
bool cipherSpecListLegal(const std::vector<cipherSpecSet>& list);
// checkServerResponseLegality: the action is "PullCipherSpecResponse" and its
// list passes the cipher-spec list test.
bool checkServerResponseLegality(const responseContent& content);
// checkServerRequestLegality: "SetZantiVpnConfigRequest" whose first entry is
// "udp"/"wireguard" with a 16-byte key and valid addresses and port (see
// tunnelConfigProblem), or "UpdateCipherSpecRequest" with a legal list. Every
// other action is illegal.
bool checkServerRequestLegality(const serverRequestContent& content);
// Why a tunnel-configuration entry cannot be used: an empty text when
// "sourceIp" can be the tunnel address (tunnelAddressRefusal of it with "/32"),
// "destIp" the access server (accessServerRefusal), the two can stand side by
// side (ipv4TunnelBesideServerRefusal) and "dport" is a decimal port 1..65535;
// otherwise the reason, naming the key.
std::string tunnelConfigProblem(const zantivpnConfigEntry& entry);

// The slot of a key index: (index mod 255) + 1 cut to 8 bits, the remainder
// taking the sign of the index (0 -> 1, 254 -> 255, 255 -> 1, -1 -> 0).
std::uint8_t keySlot(std::int64_t index);
// The key string of one "encKey": the key followed by its first 16 bytes in
// reverse order, each reversed byte written as the character of that code
// (UTF-8, so bytes from 0x80 take two bytes).
std::string keyString(std::string_view encKey);
// The key-string rule. REQUIRES: the list passed cipherSpecListLegal. Fills the
// slots the five entries name (a later entry wins over an earlier one with the
// same slot), leaves the others, and sets TunnelKeyIndex to the third entry's
// slot. The caller holds the tunnel lock.
void applyCipherSpecs(tunnelInfo& tunnel, const std::vector<cipherSpecSet>& list);

// The fixed route of the in-band probe through the tunnel.
inline constexpr std::string_view kInBandProbeRoute = "169.254.201.201/32";
// Bounds on what the agent keeps of a push. The helper takes the load's reply
// (routes and DNS lists included) as its start options, and the tunnel
// parameters over the loopback link, up to 1 MiB each: a push of any size (a
// controller message may hold 16 MiB) never makes either too long for it. Each
// DNS list is bounded by kMaxDnsEntries (mirel/base/util.h), which the helper's
// DNS requests are sized by too.
inline constexpr std::size_t kMaxPushedRoutes = 10000;
// The route rebuild: every "subnet" split at ",", in order; pieces that the
// helper could not carry (routeRefusal) are logged and left out, and so are,
// with one line, those beyond the first kMaxPushedRoutes; the in-band probe
// route last.
std::vector<std::string> routesFromPush(const std::vector<pushRouteEntry>& entries);
// A DNS list from its ","-joined text: pieces that are not IP addresses are
// logged (with `what` naming the list) and left out, and so are, with one
// line, those beyond the first kMaxDnsEntries. An empty text gives an empty list.
std::vector<std::string> dnsListFrom(std::string_view joined, std::string_view what);

}  // namespace mirel
