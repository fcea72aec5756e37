#include "client/agent_callback_relay.h"

#include <QDebug>

#include "client/base_view_controller.h"

namespace mirel::client {

AgentCallbackRelay::AgentCallbackRelay(QObject* parent) : QObject(parent) {}

void AgentCallbackRelay::setLoginReceiver(BaseViewController* receiver) {
    login_ = receiver;
}

void AgentCallbackRelay::setNotificationReceiver(BaseViewController* receiver) {
    notification_ = receiver;
}

void AgentCallbackRelay::HandleLogin(const std::string& json) {
    QMetaObject::invokeMethod(
        this,
        [this, text = QString::fromStdString(json)] {
            if (login_) {
                login_->handleLogin(text);
            } else {
                qInfo().noquote() << "Agent: login result without a receiver, dropped";
            }
        },
        Qt::QueuedConnection);
}

void AgentCallbackRelay::HandleNotification(const std::string& json) {
    QMetaObject::invokeMethod(
        this,
        [this, text = QString::fromStdString(json)] {
            if (notification_) {
                notification_->handleNotification(text);
            } else {
                qInfo().noquote() << "Agent: notification without a receiver, dropped";
            }
        },
        Qt::QueuedConnection);
}

}  // namespace mirel::client
