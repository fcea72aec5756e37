#pragma once

#include <memory>

#include "client/agent_api.h"

namespace mirel::client {

// AgentApi over the core's exported operations (mirel/mirel_api.h), which act on
// the process-wide agent. There is one agent per process, so there should be one
// CoreAgent per process too; it is the object the program hands the shell.
//
// Callbacks: the core holds its receivers by shared ownership and calls them on
// its own threads, while the shell registers plain pointers whose objects it
// destroys on the main thread. Each slot therefore goes through a forwarder the
// core owns jointly with this adapter; registering another receiver (or none)
// swaps the forwarder's target under its lock, so once a registration returns
// the previous receiver is never called again, even by a call already running.
// The receivers must not register callbacks from inside their Handle* method.
//
// Thread-safe. On destruction the core's login and notification slots are emptied.
class CoreAgent : public AgentApi {
  public:
    CoreAgent();
    ~CoreAgent() override;
    CoreAgent(const CoreAgent&) = delete;
    CoreAgent& operator=(const CoreAgent&) = delete;

    std::string SetTimeout(double seconds) override;
    std::string SetStoreDir(const std::string& directory, bool mainApp, std::int64_t port) override;
    std::string SetConfigFilePath(const std::string& path, const std::string& deviceId) override;
    bool AsyncLogin(const std::string& user, const std::string& password,
                    const std::string& instanceId) override;
    std::string Logout() override;
    void AppLog(int level, const std::string& message) override;
    void RegisterLoginCallback(LoginCallback* callback) override;
    void RegisterNotificationCallback(NotificationCallback* callback) override;
    void RegisterCallback(Callback* callback) override;
    bool AsyncLoadVPNConfig() override;
    bool AsyncModifyPassword(const std::string& oldPassword,
                             const std::string& newPassword) override;

  private:
    class LoginForwarder;
    class NotificationForwarder;
    class AllForwarder;
    std::shared_ptr<LoginForwarder> login_;
    std::shared_ptr<NotificationForwarder> notification_;
    std::shared_ptr<AllForwarder> all_;
};

}  // namespace mirel::client
