#pragma once

#include <string>

namespace mirel {

// Receivers of the agent's results. Every method takes one apiResponse JSON
// text. The agent calls them on its own background tasks, never on the user
// interface's thread; an implementation moves view work to its main thread.
// Objects are held by shared ownership until a later registration replaces them.

class LoadVPNConfigCallback {
  public:
    virtual ~LoadVPNConfigCallback() = default;
    virtual void HandleLoadVPNConfig(const std::string& response) = 0;
};

class LoginCallback {
  public:
    virtual ~LoginCallback() = default;
    virtual void HandleLogin(const std::string& response) = 0;
};

class LogoutCallback {
  public:
    virtual ~LogoutCallback() = default;
    virtual void HandleLogout(const std::string& response) = 0;
};

class ModifyPasswordCallback {
  public:
    virtual ~ModifyPasswordCallback() = default;
    virtual void HandleModifyPassword(const std::string& response) = 0;
};

class NotificationCallback {
  public:
    virtual ~NotificationCallback() = default;
    virtual void HandleNotification(const std::string& response) = 0;
};

class StartVPNCallback {
  public:
    virtual ~StartVPNCallback() = default;
    virtual void HandleStartVPN(const std::string& response) = 0;
};

class StopVPNCallback {
  public:
    virtual ~StopVPNCallback() = default;
    virtual void HandleStopVPN(const std::string& response) = 0;
};

// Declared with its slot; no operation registers it and nothing calls it.
class CheckForUpdateCallback {
  public:
    virtual ~CheckForUpdateCallback() = default;
    virtual void HandleCheckForUpdate(const std::string& response) = 0;
};

// One object for every result and notification. Its methods, in order:
// HandleLoadVPNConfig, HandleLogin, HandleLogout, HandleModifyPassword,
// HandleNotification, HandleStartVPN, HandleStopVPN.
class Callback : public LoadVPNConfigCallback,
                 public LoginCallback,
                 public LogoutCallback,
                 public ModifyPasswordCallback,
                 public NotificationCallback,
                 public StartVPNCallback,
                 public StopVPNCallback {};

}  // namespace mirel
