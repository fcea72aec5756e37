#pragma once

#include <span>

namespace mirel::client {

// What the main window says when the tunnel went down without being asked to,
// by the helper's last process status: the app.log line and the banner's
// localisation key.
struct LinkErrorBanner {
    int processStatus;
    const char* log;
    const char* banner;
};

// The banners of the known process statuses.
std::span<const LinkErrorBanner> linkErrorBanners();

// The banner of a process status outside the table.
inline constexpr const char* kUnknownStopBanner = "VPN关闭异常，请关闭应用重试";

// The banner of a tunnel-configuration load that failed.
inline constexpr const char* kLoadConfigurationFailedBanner = "获取VPN配置失败，请重试";

// The banner of a loaded configuration without a loopback port: the agent
// could open none for the helper (every port taken), so no helper can join.
inline constexpr const char* kNoLocalPortBanner = "本机通信端口被占用，请稍后重试";

}  // namespace mirel::client
