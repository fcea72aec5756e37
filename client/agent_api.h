#pragma once

#include <cstdint>
#include <string>

#include "client/app_logger.h"

namespace mirel::client {

// Receiver of the agent's login result. Called on an agent thread.
class LoginCallback {
  public:
    virtual ~LoginCallback() = default;
    // `json`: the apiResponse text of the finished login.
    virtual void HandleLogin(const std::string& json) = 0;
};

// Receiver of the agent's notifications. Called on the agent's notification task.
class NotificationCallback {
  public:
    virtual ~NotificationCallback() = default;
    // `json`: the apiResponse text of one notification (codes 0-6).
    virtual void HandleNotification(const std::string& json) = 0;
};

// Receiver of every result of the agent at once (the main window registers one
// object for all of them). Called on agent threads.
class Callback : public LoginCallback, public NotificationCallback {
  public:
    // The reply of AsyncLoadVPNConfig: the tunnel parameters, or why not.
    virtual void HandleLoadVPNConfig(const std::string& json) = 0;
    virtual void HandleLogout(const std::string& json) = 0;
    // The reply of AsyncModifyPassword.
    virtual void HandleModifyPassword(const std::string& json) = 0;
    virtual void HandleStartVPN(const std::string& json) = 0;
    virtual void HandleStopVPN(const std::string& json) = 0;
};

// The part of the agent's exported API that the desktop program's shell calls.
// Every text result is an apiResponse JSON text ("code", "message", maybe "extra").
// The synchronous operations block the caller until the agent answers; the agent
// refuses a call that arrives while another runs (codes 161-168) instead of queuing
// it. Its AppLog is the program's log sink. Implementations: the adapter over the
// core's exported functions, and fakes.
class AgentApi : public AppLogSink {
  public:
    virtual ~AgentApi() = default;

    // How long Login and LoadVPN wait for their outcome, in seconds. 200, or 102
    // when the agent does not accept the value (the previous bound stays).
    virtual std::string SetTimeout(double seconds) = 0;
    // Opens "agent.log" and "app.log" in `directory` and starts the agent's
    // services. The program passes its state directory, `mainApp` true, port 0.
    // 200, or 100 when the log files cannot be opened.
    virtual std::string SetStoreDir(const std::string& directory, bool mainApp,
                                    std::int64_t port) = 0;
    // Loads the configuration file at `path`; `deviceId` is the device UUID.
    // 200, 101 (file unusable) or 103 (identifier too short).
    virtual std::string SetConfigFilePath(const std::string& path, const std::string& deviceId) = 0;
    // Starts a login; the result reaches the registered LoginCallback later.
    // False, and nothing happens, when no login callback is registered.
    virtual bool AsyncLogin(const std::string& user, const std::string& password,
                            const std::string& instanceId) = 0;
    // Signs the user out (stops the controller connection's tasks). May overtake a
    // running call. 200 on success.
    virtual std::string Logout() = 0;
    // Installs the login result receiver (nullptr empties the slot). The object
    // must stay valid until it is replaced.
    virtual void RegisterLoginCallback(LoginCallback* callback) = 0;
    // Installs the notification receiver (nullptr empties the slot).
    virtual void RegisterNotificationCallback(NotificationCallback* callback) = 0;
    // Installs `callback` in every result slot at once (the login, logout,
    // start, stop, load-configuration, password and notification slots);
    // nullptr empties them all.
    virtual void RegisterCallback(Callback* callback) = 0;
    // Loads the tunnel parameters on a background task; the reply reaches the
    // registered callback's HandleLoadVPNConfig. False, and nothing happens,
    // when no receiver is registered.
    virtual bool AsyncLoadVPNConfig() = 0;
    // Starts a password change; the reply reaches HandleModifyPassword. False
    // when no receiver is registered.
    virtual bool AsyncModifyPassword(const std::string& oldPassword,
                                     const std::string& newPassword) = 0;
};

}  // namespace mirel::client
