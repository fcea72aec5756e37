#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/model/tunnel_statistic.h"

namespace mirel {

// The "extra" object of an answer. Every member is written only when it is not
// empty (zero, empty text, empty list, absent record).
struct apiExtraInfo {
    float Bandwidth = 0;
    std::string ServerIp;
    std::string ServerPort;
    std::vector<std::string> RouteEntries;
    std::vector<std::string> ExcludeRouteEntries;
    std::string TunnelIp;
    std::string LatestUrl;
    std::string LatestVersion;
    std::optional<tunnelStatistic> TunnelQuality;
    std::string ShouldUpdate;
    std::string BucketName;
    std::string ObjectName;
    std::string Endpoint;
    std::string AsKeyId;
    std::string AsKeySecret;
    std::string Token;
    std::int32_t VpnProcessStatus = 0;
    std::int32_t LocalPort = 0;
    std::vector<std::string> RecoverDnsAddress;
    std::vector<std::string> DnsAddress;
    // Secret that admits the tunnel helper to the loopback link; written last.
    std::string LinkToken;
};

// The JSON answer of every exported operation and callback.
struct apiResponse {
    std::int64_t Code = 0;
    std::string Message;
    std::string Command;  // never filled; kept as part of the format
    std::string UUID;     // never filled; kept as part of the format
    std::optional<apiExtraInfo> Extra;

    // Four-blank indented JSON, no trailing line feed.
    std::string toJson() const;
};

// The fixed message of a result code, or "Unknown code".
std::string_view resultCodeMessage(std::int64_t code);
// Number of entries in the result-code table.
std::size_t resultCodeCount();

std::string generateApiResponseByCode(std::int64_t code);
std::string generateApiResponseByCodeWithExtraInfo(std::int64_t code, const apiExtraInfo& extra);
// The refusal for a call made while the call named `running` is in progress.
std::string generateApiResponseByRunningApi(std::string_view running);
// Code of that refusal: 161-168, 55 for any other name.
std::int64_t runningApiCode(std::string_view running);

// Result codes by name, for readable call sites.
namespace code {
inline constexpr std::int64_t TunnelStatistic = 0;
inline constexpr std::int64_t ConnectionBroken = 1;
inline constexpr std::int64_t LumoInitFailed = 2;
inline constexpr std::int64_t KestoInitFailed = 3;
inline constexpr std::int64_t ServerInvalid = 4;
inline constexpr std::int64_t LogoutByAdministrator = 5;
inline constexpr std::int64_t VpnProcessStatus = 6;
inline constexpr std::int64_t CannotConnect = 50;
inline constexpr std::int64_t CannotSend = 51;
inline constexpr std::int64_t TunInvalid = 52;
inline constexpr std::int64_t CancelByLogout = 53;
inline constexpr std::int64_t Timeout = 54;
inline constexpr std::int64_t UnknownBug = 55;
inline constexpr std::int64_t UdpOnlineFailed = 56;
inline constexpr std::int64_t NoInfoFromMainApp = 57;
inline constexpr std::int64_t InvalidStoreDir = 100;
inline constexpr std::int64_t InvalidConfigPath = 101;
inline constexpr std::int64_t InvalidDelay = 102;
inline constexpr std::int64_t DeviceIdTooShort = 103;
inline constexpr std::int64_t Success = 200;
inline constexpr std::int64_t ServiceNotConfigured = 561;
inline constexpr std::int64_t ResourceExhausted = 563;
}  // namespace code

}  // namespace mirel
