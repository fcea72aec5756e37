/*
 * Bridges the agent's callbacks, made on agent threads, to the window controllers on the main
 * thread. Each Handle method copies the JSON into a QString and queues a lambda on this object, so
 * it runs in this object's thread; the lambda reads the receiver slot only then, and QPointer
 * slots turn null once their controller is destroyed, so late results are logged and dropped.
 * Login and notification results go to their own slots, the other five kinds to the receiver of
 * all.
 */
#include "client/agent_callback_relay.h"

#include <QDebug>

#include "client/base_view_controller.h"

namespace mirel::client {

AgentCallbackRelay::AgentCallbackRelay(QObject* parent) : QObject(parent) {}

void AgentCallbackRelay::setLoginReceiver(BaseViewController* receiver) {
    login_ = receiver;
    // Choosing a single-purpose receiver ends the receiver of all, so the five other reply kinds
    // are dropped until setReceiverOfAll runs again.
    all_ = nullptr;
}

void AgentCallbackRelay::setNotificationReceiver(BaseViewController* receiver) {
    notification_ = receiver;
    all_ = nullptr;
}

void AgentCallbackRelay::setReceiverOfAll(BaseViewController* receiver) {
    login_ = receiver;
    notification_ = receiver;
    all_ = receiver;
}

void AgentCallbackRelay::toReceiverOfAll(const char* what, const std::string& json,
                                         void (BaseViewController::*deliver)(const QString&)) {
    // The text is copied now because `json` belongs to the agent's call; `what` is kept only as a
    // pointer, so it must outlive the queued call, as the literals passed here do.
    QMetaObject::invokeMethod(
        this,
        [this, what, deliver, text = QString::fromStdString(json)] {
            // The slot is read at delivery, and the chosen member, e.g. handleStopVPN, is called
            // on whichever controller holds it then.
            if (all_) {
                (all_.data()->*deliver)(text);
            } else {
                qInfo().noquote() << "Agent:" << what << "without a receiver, dropped";
            }
        },
        Qt::QueuedConnection);
}

void AgentCallbackRelay::HandleLoadVPNConfig(const std::string& json) {
    toReceiverOfAll("load-configuration reply", json, &BaseViewController::handleLoadVPNConfig);
}

void AgentCallbackRelay::HandleLogout(const std::string& json) {
    toReceiverOfAll("logout reply", json, &BaseViewController::handleLogout);
}

void AgentCallbackRelay::HandleModifyPassword(const std::string& json) {
    toReceiverOfAll("password reply", json, &BaseViewController::handleModifyPassword);
}

void AgentCallbackRelay::HandleStartVPN(const std::string& json) {
    toReceiverOfAll("start reply", json, &BaseViewController::handleStartVPN);
}

void AgentCallbackRelay::HandleStopVPN(const std::string& json) {
    toReceiverOfAll("stop reply", json, &BaseViewController::handleStopVPN);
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
