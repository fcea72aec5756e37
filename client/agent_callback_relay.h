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
class AgentCallbackRelay : public QObject, public Callback {
    Q_OBJECT
  public:
    explicit AgentCallbackRelay(QObject* parent = nullptr);

    // Main thread only.
    void setLoginReceiver(BaseViewController* receiver);
    void setNotificationReceiver(BaseViewController* receiver);
    // Makes `receiver` the receiver of every kind of result (the main window).
    void setReceiverOfAll(BaseViewController* receiver);
    BaseViewController* loginReceiver() const { return login_; }
    BaseViewController* notificationReceiver() const { return notification_; }
    BaseViewController* receiverOfAll() const { return all_; }

    // Any thread.
    void HandleLogin(const std::string& json) override;
    void HandleNotification(const std::string& json) override;
    void HandleLoadVPNConfig(const std::string& json) override;
    void HandleLogout(const std::string& json) override;
    void HandleModifyPassword(const std::string& json) override;
    void HandleStartVPN(const std::string& json) override;
    void HandleStopVPN(const std::string& json) override;

  private:
    // Queues `deliver` with the receiver of all results at delivery time.
    void toReceiverOfAll(const char* what, const std::string& json,
                         void (BaseViewController::*deliver)(const QString&));

    QPointer<BaseViewController> login_;
    QPointer<BaseViewController> notification_;
    QPointer<BaseViewController> all_;
};

}  // namespace mirel::client
