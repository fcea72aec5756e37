#include "client/core_agent.h"

#include <mutex>

#include "mirel/mirel_api.h"

namespace mirel::client {

class CoreAgent::LoginForwarder : public ::mirel::LoginCallback {
  public:
    void setTarget(client::LoginCallback* target) {
        std::lock_guard lock(mutex_);
        target_ = target;
    }
    void HandleLogin(const std::string& response) override {
        std::lock_guard lock(mutex_);
        if (target_)
            target_->HandleLogin(response);
    }

  private:
    std::mutex mutex_;
    client::LoginCallback* target_ = nullptr;
};

class CoreAgent::NotificationForwarder : public ::mirel::NotificationCallback {
  public:
    void setTarget(client::NotificationCallback* target) {
        std::lock_guard lock(mutex_);
        target_ = target;
    }
    void HandleNotification(const std::string& response) override {
        std::lock_guard lock(mutex_);
        if (target_)
            target_->HandleNotification(response);
    }

  private:
    std::mutex mutex_;
    client::NotificationCallback* target_ = nullptr;
};

CoreAgent::CoreAgent()
    : login_(std::make_shared<LoginForwarder>()),
      notification_(std::make_shared<NotificationForwarder>()) {}

CoreAgent::~CoreAgent() {
    RegisterLoginCallback(nullptr);
    RegisterNotificationCallback(nullptr);
}

std::string CoreAgent::SetTimeout(double seconds) {
    return ::mirel::SetTimeout(seconds);
}

std::string CoreAgent::SetStoreDir(const std::string& directory, bool mainApp, std::int64_t port) {
    return ::mirel::SetStoreDir(directory, mainApp, port);
}

std::string CoreAgent::SetConfigFilePath(const std::string& path, const std::string& deviceId) {
    return ::mirel::SetConfigFilePath(path, deviceId);
}

bool CoreAgent::AsyncLogin(const std::string& user, const std::string& password,
                           const std::string& instanceId) {
    return ::mirel::AsyncLogin(user, password, instanceId);
}

std::string CoreAgent::Logout() {
    return ::mirel::Logout();
}

void CoreAgent::AppLog(int level, const std::string& message) {
    ::mirel::AppLog(level, message);
}

void CoreAgent::RegisterLoginCallback(LoginCallback* callback) {
    // The target first: a result the core delivers between the two steps finds
    // the receiver it was registered for, or none.
    login_->setTarget(callback);
    ::mirel::RegisterLoginCallback(callback ? login_ : nullptr);
}

void CoreAgent::RegisterNotificationCallback(NotificationCallback* callback) {
    notification_->setTarget(callback);
    ::mirel::RegisterNotificationCallback(callback ? notification_ : nullptr);
}

}  // namespace mirel::client
