#pragma once

// The operations of the core library that the desktop program and the tunnel
// helper call. Every operation acts on the process-wide agent; results are
// apiResponse JSON texts (UTF-8) with an integer "code". Only one guarded
// operation runs at a time: another call is refused at once with the code
// naming the running one (161-168), and Logout alone may overtake it.
// All functions are thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mirel/model/api_callbacks.h"

namespace mirel {

// Version of the core's interface.
extern const char* const SDKVersion;

// ---- Synchronous operations ----
// Opens the log files in `directory` and starts the program's services. With
// `mainApp` clear (the tunnel helper), `port` is the desktop agent's loopback port.
std::string SetStoreDir(const std::string& directory, bool mainApp, std::int64_t port);
// Loads the configuration file; `deviceId` (at least 5 bytes) identifies this device.
std::string SetConfigFilePath(const std::string& path, const std::string& deviceId);
// How long Login and LoadVPN wait, in seconds: 1 to 30, else 102.
std::string SetTimeout(double seconds);
std::string SetRegionPreference(const std::string& region);
std::string Login(const std::string& userName, const std::string& password,
                  const std::string& instanceId);
std::string Logout();
// Loads the tunnel configuration; "extra" carries what the tunnel start needs.
std::string LoadVPN();
// Tunnel helper: brings the tunnel up on the tun descriptor `fd`.
std::string StartVPN(std::int32_t fd);
// Tunnel helper: stops the tunnel.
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
// Tunnel helper: reports its process status to the desktop program (notification 6).
void NotifyVPNProcessStatus(std::int32_t status);
// The network services whose device is active, joined by "$;^" (see activeServices).
std::string GetActiveDevice(const std::string& interfaces, const std::string& listing);
// Tunnel helper: the token from the start options that admits it to the desktop agent.
void SetLinkToken(const std::string& token);
// Tunnel helper: runs `beforeExit` when the helper is about to end (status 1)
// because the desktop program's heartbeats stopped, so it can remove the
// device and routes it added. With a hook set the program ends the process
// itself: the core's watchdog task only returns once the hook returned.
void SetWatchdogExitHook(std::function<void()> beforeExit);
// Tunnel helper, right before it ends its process: stops the data plane and the
// loopback link and waits for their tasks, so nothing of the core runs while
// the process exits. The core does nothing useful afterwards.
void EndHelperTasks();
// Tunnel helper: a running StartVPN gives up at once (it answers 56) and closes
// what it made; for a stop asked for during the start. Any thread.
void CancelStartVPN();
// Why the running tunnel device closed by itself.
enum class TunnelDownCause {
    DeviceFailed,   // a read of the tun device failed
    CountersSpent,  // no sealing counter is left under the tunnel's keys
};
// Tunnel helper: runs `onDown` (on a task of the core) when the running tunnel
// device closed by itself, not through StopVPN. The health check has ended by
// then; the helper still calls StopVPN to finish the stop.
void SetTunnelDownHook(std::function<void(TunnelDownCause)> onDown);
// Tunnel helper, before StartVPN: keeps the floor of the sealing counters in
// `path` instead of beside its log, with the object `access` returns held
// around each open, rename and removal of the file, on the thread that makes
// it (the installed helper raises the capability that reaches its folder).
void SetCounterFloorFile(const std::string& path, std::function<std::shared_ptr<void>()> access);

}  // namespace mirel
