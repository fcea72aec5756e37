#pragma once

// The operations of the core library that the desktop program calls. Every
// operation acts on the process-wide agent; results are apiResponse JSON texts
// (UTF-8) with an integer "code". Only one guarded operation runs at a time:
// another call is refused at once with the code naming the running one
// (161-168), and Logout alone may overtake it. All functions are thread-safe.
// The tunnel helper's operations are those of its own core (tunnel_helper.h).

#include <cstdint>
#include <memory>
#include <string>

#include "mirel/model/api_callbacks.h"

namespace mirel {

// Version of the core's interface.
extern const char* const SDKVersion;

// ---- Synchronous operations ----
// Opens the log files in `directory` and starts the program's services. The
// helper's store (`mainApp` clear, `port` a loopback port) is not this
// program's: answered at once with 100, nothing started.
std::string SetStoreDir(const std::string& directory, bool mainApp, std::int64_t port);
// Loads the configuration file; `deviceId` (at least 5 bytes) identifies this device.
std::string SetConfigFilePath(const std::string& path, const std::string& deviceId);
// How long Login and LoadVPN wait, in seconds: 1 to 30, else 102.
std::string SetTimeout(double seconds);
std::string SetRegionPreference(const std::string& region);
std::string Login(const std::string& userName, const std::string& password,
                  const std::string& instanceId);
// Ends the session; a sign-in still on its way (a Login it overtook) ends too,
// and that Login answers 53. Once it returns, nothing of the ended session
// reaches the notification callback, however late a task of that session raises it.
std::string Logout();
// Loads the tunnel configuration; "extra" carries what the tunnel start needs.
std::string LoadVPN();
// The tunnel runs in the helper (its own core, tunnel_helper.h): here StartVPN
// closes `fd` and answers 55 at once, StopVPN answers 55 at once, and neither
// touches the call slot or the outer machine. The Async forms answer the same.
std::string StartVPN(std::int32_t fd);
std::string StopVPN();
std::string ModifyPassword(const std::string& oldPassword, const std::string& newPassword);

// ---- Asynchronous forms: run the operation on a background task and hand its
// result to the registered callback; false, and nothing done, when none is registered.
bool AsyncLogin(const std::string& userName, const std::string& password,
                const std::string& instanceId);
bool AsyncLogout();
bool AsyncLoadVPNConfig();
bool AsyncStartVPN(std::int32_t fd);
bool AsyncStopVPN();
bool AsyncModifyPassword(const std::string& oldPassword, const std::string& newPassword);

// ---- Registration: replaces the slot; a null object empties it ----
// Fills the login, logout, start, stop, load, password and notification slots.
void RegisterCallback(std::shared_ptr<Callback> callback);
void RegisterLoginCallback(std::shared_ptr<LoginCallback> callback);
void RegisterLogoutCallback(std::shared_ptr<LogoutCallback> callback);
void RegisterStartVPNCallback(std::shared_ptr<StartVPNCallback> callback);
void RegisterStopVPNCallback(std::shared_ptr<StopVPNCallback> callback);
void RegisterLoadVPNConfigCallback(std::shared_ptr<LoadVPNConfigCallback> callback);
void RegisterModifyPasswordCallback(std::shared_ptr<ModifyPasswordCallback> callback);
void RegisterNotificationCallback(std::shared_ptr<NotificationCallback> callback);

// ---- Utilities ----
// The user interface's entry into app.log: level 1 error, 2 info, 3 debug.
void AppLog(std::int64_t level, const std::string& message);
// The network services whose device is active, joined by "$;^" (see activeServices).
std::string GetActiveDevice(const std::string& interfaces, const std::string& listing);

}  // namespace mirel
