/*
 * Builds the JSON answers of the exported operations. A table sorted by code pairs each result
 * code with its fixed message and is searched by binary search. apiResponse::toJson writes the
 * code and message first, then the optional command, uuid and extra object, through an indented
 * JsonWriter. The generate functions fill an apiResponse with a code and its table message, plus
 * any extra data, and serialize it. runningApiCode turns the name of the guarded operation now
 * running into its refusal code.
 */
#include "mirel/model/api_response.h"

#include <algorithm>
#include <array>
#include <utility>

#include "mirel/base/json_writer.h"

namespace mirel {
namespace {

// The result-code table; messages are part of the interface, typos included.
constexpr std::array<std::pair<std::int64_t, std::string_view>, 58> kResultCodes{{
    {0, "Tunnel statistic report"},
    {1, "The connection is broken"},
    {2, "Lumo service init failed"},
    {3, "Kesto service init failed"},
    {4, "Server is invalid now, Please reconnect to another server"},
    {5, "Account logout by administrator"},
    {6, "Vpn process status report"},
    {50, "Cannot connect to server"},
    {51, "Cannot send message to server"},
    {52, "Tunnel cannot established, Tun is invalid"},
    {53, "Cancel by Logout"},
    {54, "Api response timeout"},
    {55, "Unknown bug, Please report"},
    {56, "Tunnel established failed, Udp online cannot finish"},
    {57, "Tunnel established failed, Cannot load information from main app"},
    {100, "The path of store directory is invalid"},
    {101, "The path of config file is invalid"},
    {102, "Delay must in [1,30] seconds"},
    {103, "Unique device id is too short"},
    {150, "Please register notification callback first"},
    {151, "Already set store directory"},
    {152, "Already load config file"},
    {153, "Already online"},
    {154, "VPN already start"},
    {155, "Store directory does not set"},
    {156, "Config path does not set"},
    {157, "User is not online"},
    {158, "VPN config does not load"},
    {159, "VPN does not start"},
    {160, "Please stop vpn first"},
    {161, "API(Login) is Running, Try Again Later"},
    {162, "API(Logout) is Running, Try Again Later"},
    {163, "API(StartVPN) is Running, Try Again Later"},
    {164, "API(StopVPN) is Running, Try Again Later"},
    {165, "API(LoadVPN) is Running, Try Again Later"},
    {166, "API(SetStoreDIr) is Running, Try Again Later"},
    {167, "API(SetTimeout) is Running, Try Again Later"},
    {168, "API(ModifyPassword) is Running, Try Again Later"},
    {169, "API(LoadConfig) is Running, Try Again Later"},
    {170, "Controller connection is broken, you can choose stop vpn, login or logout to continue"},
    {200, "Success"},
    {400, "Other Error"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {461, "Authentication Failed"},
    {462, "Multiple Login"},
    {463, "Too Many Session"},
    {464, "Duplicate Identifier"},
    {465, "Invalid New Password"},
    {466, "Previous Session Not Terminated, Try Again Later"},
    {467, "Account Disabled"},
    {500, "Internal Error"},
    {503, "Service Unavailable"},
    {561, "Service Not Configured Properly"},
    {562, "Service Reconfiguring, Try Again Later"},
    {563, "Resource Exhausted, Try Again Later"},
    {564, "No Candidate Available"},
}};

// resultCodeMessage's binary search depends on this order, so a code added out of place stops the
// build instead of becoming unfindable.
static_assert(std::is_sorted(kResultCodes.begin(), kResultCodes.end()));

// An empty text leaves the key out entirely rather than writing "".
void writeIfNotEmpty(JsonWriter& w, std::string_view key, const std::string& text) {
    if (!text.empty())
        w.key(key).value(text);
}

// An empty list is left out rather than written as [].
void writeIfNotEmpty(JsonWriter& w, std::string_view key, const std::vector<std::string>& list) {
    if (!list.empty())
        w.key(key).value(list);
}

// Writes the members in this fixed order and skips any that are zero, empty or absent. A default
// apiExtraInfo therefore comes out as {}.
void writeExtra(JsonWriter& w, const apiExtraInfo& e) {
    w.beginObject();
    // A float test: any nonzero bandwidth is written, a negative one included.
    if (e.Bandwidth != 0)
        w.key("bandwidth").value(e.Bandwidth);
    writeIfNotEmpty(w, "serverIp", e.ServerIp);
    writeIfNotEmpty(w, "serverPort", e.ServerPort);
    writeIfNotEmpty(w, "routeEntries", e.RouteEntries);
    writeIfNotEmpty(w, "excludeRouteEntries", e.ExcludeRouteEntries);
    writeIfNotEmpty(w, "tunnelIp", e.TunnelIp);
    writeIfNotEmpty(w, "latestUrl", e.LatestUrl);
    writeIfNotEmpty(w, "latestVersion", e.LatestVersion);
    // The tunnelStatistic record writes its own JSON value after the key.
    if (e.TunnelQuality) {
        w.key("tunnelQuality");
        e.TunnelQuality->writeJson(w);
    }
    writeIfNotEmpty(w, "shouldUpdate", e.ShouldUpdate);
    writeIfNotEmpty(w, "bucketName", e.BucketName);
    writeIfNotEmpty(w, "objectName", e.ObjectName);
    writeIfNotEmpty(w, "endpoint", e.Endpoint);
    writeIfNotEmpty(w, "asKeyId", e.AsKeyId);
    writeIfNotEmpty(w, "asKeySecret", e.AsKeySecret);
    writeIfNotEmpty(w, "token", e.Token);
    // A status or port of zero cannot be told apart from an absent one, so zero is never written.
    if (e.VpnProcessStatus != 0)
        w.key("vpnProcessStatus").value(e.VpnProcessStatus);
    if (e.LocalPort != 0)
        w.key("localPort").value(e.LocalPort);
    writeIfNotEmpty(w, "recoverDnsAddress", e.RecoverDnsAddress);
    writeIfNotEmpty(w, "dnsAddress", e.DnsAddress);
    writeIfNotEmpty(w, "linkToken", e.LinkToken);
    w.endObject();
}

}  // namespace

// lower_bound returns the first entry whose code is not below `code`. For 52 it lands on {52,…}
// and returns that message. For 7 it lands on 50, which does not match, so the answer is "Unknown
// code". For 600 it reaches the end.
std::string_view resultCodeMessage(std::int64_t code) {
    const auto it =
        std::lower_bound(kResultCodes.begin(), kResultCodes.end(), code,
                         [](const auto& entry, std::int64_t c) { return entry.first < c; });
    if (it == kResultCodes.end() || it->first != code)
        return "Unknown code";
    return it->second;
}

std::size_t resultCodeCount() {
    return kResultCodes.size();
}

// "code" and "message" are always written, even for a code outside the table. "command" and "uuid"
// appear only when filled.
std::string apiResponse::toJson() const {
    JsonWriter w(JsonWriter::Style::Indented);
    w.beginObject();
    w.key("code").value(Code);
    w.key("message").value(Message);
    writeIfNotEmpty(w, "command", Command);
    writeIfNotEmpty(w, "uuid", UUID);
    // When Extra is present, "extra" is written even if every member is empty, as {}.
    if (Extra) {
        w.key("extra");
        writeExtra(w, *Extra);
    }
    w.endObject();
    return w.take();
}

std::string generateApiResponseByCode(std::int64_t code) {
    apiResponse response;
    response.Code = code;
    response.Message = std::string(resultCodeMessage(code));
    return response.toJson();
}

// Extra is always set here, so the answer always carries an "extra" object.
std::string generateApiResponseByCodeWithExtraInfo(std::int64_t code, const apiExtraInfo& extra) {
    apiResponse response;
    response.Code = code;
    response.Message = std::string(resultCodeMessage(code));
    response.Extra = extra;
    return response.toJson();
}

// A linear scan over nine names that must match exactly, case included. SetStoreDir and
// SetConfigFilePath share 166, so both refusals read "API(SetStoreDIr) is Running…".
std::int64_t runningApiCode(std::string_view running) {
    static constexpr std::array<std::pair<std::string_view, std::int64_t>, 9> kRunning{{
        {"Login", 161},
        {"Logout", 162},
        {"StartVPN", 163},
        {"StopVPN", 164},
        {"LoadVPN", 165},
        {"SetStoreDir", 166},
        {"SetConfigFilePath", 166},
        {"SetTimeout", 167},
        {"ModifyPassword", 168},
    }};
    for (const auto& [name, value] : kRunning)
        if (name == running)
            return value;
    // Any other name, "Empty" among them, falls through to 55.
    return code::UnknownBug;
}

// For example, "Logout" gives code 162 with the message "API(Logout) is Running, Try Again Later".
std::string generateApiResponseByRunningApi(std::string_view running) {
    return generateApiResponseByCode(runningApiCode(running));
}

}  // namespace mirel
