#pragma once

#include <QObject>
#include <QPointer>

#include "client/agent_api.h"

namespace mirel::client {

class BaseViewController;

// The one object the agent's callback slots hold. The agent calls it on its own
// threads; it copies the JSON and queues the delivery to the main thread, where it
// hands the text to the controller registered at that moment, or drops it when
// that controller is gone. So a window controller replaced by the next one is
// never called afterwards.
//
// Owned by the application delegate; lives on the main thread and must outlive
// the agent's use of it (the delegate empties the agent's slots before it goes).
class AgentCallbackRelay : public QObject, public LoginCallback, public NotificationCallback {
    Q_OBJECT
  public:
    explicit AgentCallbackRelay(QObject* parent = nullptr);

    // Main thread only.
    void setLoginReceiver(BaseViewController* receiver);
    void setNotificationReceiver(BaseViewController* receiver);
    BaseViewController* loginReceiver() const { return login_; }
    BaseViewController* notificationReceiver() const { return notification_; }

    // Any thread.
    void HandleLogin(const std::string& json) override;
    void HandleNotification(const std::string& json) override;

  private:
    QPointer<BaseViewController> login_;
    QPointer<BaseViewController> notification_;
};

}  // namespace mirel::client
