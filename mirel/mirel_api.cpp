/*
 * Exposes the SDK's plain functions: the version string and one function per call, each of which
 * forwards its arguments unchanged to the process-wide agent returned by processAgent() and hands
 * back its result. The string functions return the agent's reply; the Async ones return the
 * agent's bool; the Register ones give the callback to the agent.
 */
#include "mirel/mirel_api.h"

#include "mirel/wiring/process_agent.h"

namespace mirel {

const char* const SDKVersion = "2.2.1";

std::string SetStoreDir(const std::string& directory, bool mainApp, std::int64_t port) {
    // The agent decides what `mainApp` and `port` mean; this function adds nothing to them.
    return processAgent().SetStoreDir(directory, mainApp, port);
}
std::string SetConfigFilePath(const std::string& path, const std::string& deviceId) {
    return processAgent().SetConfigFilePath(path, deviceId);
}
std::string SetTimeout(double seconds) {
    return processAgent().SetTimeout(seconds);
}
std::string SetRegionPreference(const std::string& region) {
    return processAgent().SetRegionPreference(region);
}
std::string Login(const std::string& userName, const std::string& password,
                  const std::string& instanceId) {
    return processAgent().Login(userName, password, instanceId);
}
std::string Logout() {
    return processAgent().Logout();
}
std::string LoadVPN() {
    return processAgent().LoadVPN();
}
std::string StartVPN(std::int32_t fd) {
    // The descriptor is passed on as is, with no check here.
    return processAgent().StartVPN(fd);
}
std::string StopVPN() {
    return processAgent().StopVPN();
}
std::string ModifyPassword(const std::string& oldPassword, const std::string& newPassword) {
    return processAgent().ModifyPassword(oldPassword, newPassword);
}

bool AsyncLogin(const std::string& userName, const std::string& password,
                const std::string& instanceId) {
    // Only the agent's bool comes back here; any later result goes to the callbacks registered
    // below.
    return processAgent().AsyncLogin(userName, password, instanceId);
}
bool AsyncLogout() {
    return processAgent().AsyncLogout();
}
bool AsyncLoadVPNConfig() {
    return processAgent().AsyncLoadVPNConfig();
}
bool AsyncStartVPN(std::int32_t fd) {
    return processAgent().AsyncStartVPN(fd);
}
bool AsyncStopVPN() {
    return processAgent().AsyncStopVPN();
}
bool AsyncModifyPassword(const std::string& oldPassword, const std::string& newPassword) {
    return processAgent().AsyncModifyPassword(oldPassword, newPassword);
}

void RegisterCallback(std::shared_ptr<Callback> callback) {
    // The shared_ptr is moved, so the agent holds the caller's reference without another copy.
    processAgent().RegisterCallback(std::move(callback));
}
void RegisterLoginCallback(std::shared_ptr<LoginCallback> callback) {
    processAgent().RegisterLoginCallback(std::move(callback));
}
void RegisterLogoutCallback(std::shared_ptr<LogoutCallback> callback) {
    processAgent().RegisterLogoutCallback(std::move(callback));
}
void RegisterStartVPNCallback(std::shared_ptr<StartVPNCallback> callback) {
    processAgent().RegisterStartVPNCallback(std::move(callback));
}
void RegisterStopVPNCallback(std::shared_ptr<StopVPNCallback> callback) {
    processAgent().RegisterStopVPNCallback(std::move(callback));
}
void RegisterLoadVPNConfigCallback(std::shared_ptr<LoadVPNConfigCallback> callback) {
    processAgent().RegisterLoadVPNConfigCallback(std::move(callback));
}
void RegisterModifyPasswordCallback(std::shared_ptr<ModifyPasswordCallback> callback) {
    processAgent().RegisterModifyPasswordCallback(std::move(callback));
}
void RegisterNotificationCallback(std::shared_ptr<NotificationCallback> callback) {
    processAgent().RegisterNotificationCallback(std::move(callback));
}

void AppLog(std::int64_t level, const std::string& message) {
    // Level and message reach the agent unchanged.
    processAgent().AppLog(level, message);
}
std::string GetActiveDevice(const std::string& interfaces, const std::string& listing) {
    // Both strings are handed over as is; the reply is whatever the agent returns.
    return processAgent().GetActiveDevice(interfaces, listing);
}

}  // namespace mirel
