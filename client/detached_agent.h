#pragma once

#include "client/agent_api.h"

namespace mirel::client {

// Stand-in for the agent while the program is built without the core's exported
// API: every operation answers code 55 with the message "agent core not linked",
// AppLog writes to the console, AsyncLogin answers that result through the login
// callback. Lets the shell run and be looked at; it signs nobody in.
class DetachedAgent : public AgentApi {
public:
    std::string SetTimeout(double seconds) override;
    std::string SetStoreDir(const std::string& directory, bool mainApp, std::int64_t port) override;
    std::string SetConfigFilePath(const std::string& path, const std::string& deviceId) override;
    bool AsyncLogin(const std::string& user, const std::string& password,
                    const std::string& instanceId) override;
    std::string Logout() override;
    void AppLog(int level, const std::string& message) override;
    void RegisterLoginCallback(LoginCallback* callback) override;
    void RegisterNotificationCallback(NotificationCallback* callback) override;

private:
    LoginCallback* login_ = nullptr;
};

}  // namespace mirel::client
