/*
 * Adapts the AgentApi calls to the core's free functions and keeps the core's callback slots
 * pointing at three forwarders that this adapter and the core own together. Each forwarder holds a
 * plain receiver pointer under its own mutex and calls that receiver while still holding the
 * mutex, so replacing the target waits for any delivery already in progress. Registering the
 * combined receiver empties both single-slot targets, and registering either single slot empties
 * the combined target, so a combined receiver and single-slot receivers are never reached at the
 * same time.
 */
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
        // The lock is held across the call, so setTarget on another thread blocks until this
        // delivery returns.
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

class CoreAgent::AllForwarder : public ::mirel::Callback {
  public:
    void setTarget(client::Callback* target) {
        std::lock_guard lock(mutex_);
        target_ = target;
    }
    void HandleLoadVPNConfig(const std::string& r) override {
        forward([&](client::Callback& t) { t.HandleLoadVPNConfig(r); });
    }
    void HandleLogin(const std::string& r) override {
        forward([&](client::Callback& t) { t.HandleLogin(r); });
    }
    void HandleLogout(const std::string& r) override {
        forward([&](client::Callback& t) { t.HandleLogout(r); });
    }
    void HandleModifyPassword(const std::string& r) override {
        forward([&](client::Callback& t) { t.HandleModifyPassword(r); });
    }
    void HandleNotification(const std::string& r) override {
        forward([&](client::Callback& t) { t.HandleNotification(r); });
    }
    void HandleStartVPN(const std::string& r) override {
        forward([&](client::Callback& t) { t.HandleStartVPN(r); });
    }
    void HandleStopVPN(const std::string& r) override {
        forward([&](client::Callback& t) { t.HandleStopVPN(r); });
    }

  private:
    template <typename Fn>
    void forward(Fn&& fn) {
        // The mutex is not recursive: a receiver that registers a callback from inside this call
        // would lock the same mutex again.
        std::lock_guard lock(mutex_);
        if (target_)
            fn(*target_);
    }
    std::mutex mutex_;
    client::Callback* target_ = nullptr;
};

// The forwarders are created once and live as long as this adapter or the core holds them; after
// construction only their targets change.
CoreAgent::CoreAgent()
    : login_(std::make_shared<LoginForwarder>()),
      notification_(std::make_shared<NotificationForwarder>()),
      all_(std::make_shared<AllForwarder>()) {}

// The combined slot is emptied first, which also empties the single-slot targets. The two calls
// after it empty the core's login and notification slots, which RegisterCallback leaves registered
// to their forwarders, now without targets.
CoreAgent::~CoreAgent() {
    RegisterCallback(nullptr);
    RegisterLoginCallback(nullptr);
    RegisterNotificationCallback(nullptr);
}

void CoreAgent::RegisterCallback(Callback* callback) {
    // Every slot is filled with the one forwarder; the single-slot forwarders
    // lose their targets so nothing they still hold reaches an older receiver.
    login_->setTarget(nullptr);
    notification_->setTarget(nullptr);
    // With a null callback the core's slot receives null rather than a forwarder with no target,
    // so the core keeps nothing of this adapter in that slot.
    all_->setTarget(callback);
    ::mirel::RegisterCallback(callback ? all_ : nullptr);
}

// These operations pass straight to the process-wide core and return exactly what it returns.
bool CoreAgent::AsyncLoadVPNConfig() {
    return ::mirel::AsyncLoadVPNConfig();
}

bool CoreAgent::AsyncModifyPassword(const std::string& oldPassword,
                                    const std::string& newPassword) {
    return ::mirel::AsyncModifyPassword(oldPassword, newPassword);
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
    // A single-slot registration takes over from a combined receiver. The combined forwarder stops
    // delivering even if the core still holds it in its combined slot.
    all_->setTarget(nullptr);
    // The target first: a result the core delivers between the two steps finds
    // the receiver it was registered for, or none.
    login_->setTarget(callback);
    ::mirel::RegisterLoginCallback(callback ? login_ : nullptr);
}

void CoreAgent::RegisterNotificationCallback(NotificationCallback* callback) {
    all_->setTarget(nullptr);
    notification_->setTarget(callback);
    ::mirel::RegisterNotificationCallback(callback ? notification_ : nullptr);
}

}  // namespace mirel::client
