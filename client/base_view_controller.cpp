#include "client/base_view_controller.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QTimer>

#include "client/agent_callback_relay.h"
#include "client/app_delegate.h"
#include "mirel/base/logger.h"

namespace mirel::client {

BaseViewController::BaseViewController(AppDelegate& app, AgentApi& agent, QObject* parent)
    : QObject(parent), app_(app), agent_(agent), log_(agent) {}

BaseViewController::~BaseViewController() {
    if (view_) {
        view_->removeEventFilter(this);
        delete view_.data();
    }
}

QWidget* BaseViewController::view() {
    if (!view_) {
        view_ = loadView();
        view_->installEventFilter(this);
        viewDidLoad();
    }
    return view_;
}

QWidget* BaseViewController::loadView() {
    return new QWidget;
}

void BaseViewController::viewDidLoad() {
    languages_ = app_.preferenceModel().language();
    app_.bundle().setLanguages(languages_);
}

void BaseViewController::viewWillAppear() {
    if (languages_ == app_.preferenceModel().language())
        return;
    changceLanguagesReview();
    languages_ = app_.preferenceModel().language();
}

void BaseViewController::viewDidAppear() {}

bool BaseViewController::isLanguagesChange() {
    const QString stored = app_.preferenceModel().language();
    qDebug().noquote() << "Languages" << languages_ << "stored" << stored;
    return languages_ != stored;
}

void BaseViewController::changceLanguagesReview() {
    languages_ = app_.preferenceModel().language();
    changceReview(view_);
}

void BaseViewController::changceReview(QWidget* view) {
    if (!view)
        return;
    // A widget hands a language change on to its children itself and schedules
    // its own repaint, so one event covers the whole tree, depth first.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(view, &change);
    view->update();
}

QString BaseViewController::masked(const QString& json) {
    return QString::fromStdString(mirel::hideSecretField(json.toStdString()));
}

void BaseViewController::handleLogin(const QString& json) {
    qDebug().noquote() << "handleLogin json" << masked(json);
}

void BaseViewController::handleNotification(const QString& json) {
    qDebug().noquote() << " handleNotification json  =" << masked(json);
}

void BaseViewController::handleLoadVPNConfig(const QString& json) {
    qDebug().noquote() << "handleLoadVPNConfig json" << masked(json);
}

void BaseViewController::handleLogout(const QString& json) {
    qDebug().noquote() << "handleLogout json" << masked(json);
}

void BaseViewController::handleModifyPassword(const QString& json) {
    qDebug().noquote() << "handleModifyPassword json" << masked(json);
}

void BaseViewController::handleStartVPN(const QString& json) {
    qDebug().noquote() << "handleStartVPN json" << masked(json);
}

void BaseViewController::handleStopVPN(const QString& json) {
    qDebug().noquote() << "handleStopVPN json" << masked(json);
}

void BaseViewController::registerForAllResults() {
    app_.relay().setReceiverOfAll(this);
    agent_.RegisterCallback(&app_.relay());
}

void BaseViewController::registerForLoginResults() {
    app_.relay().setLoginReceiver(this);
    agent_.RegisterLoginCallback(&app_.relay());
}

void BaseViewController::registerForNotifications() {
    app_.relay().setNotificationReceiver(this);
    agent_.RegisterNotificationCallback(&app_.relay());
}

bool BaseViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::Show) {
        viewWillAppear();
        QTimer::singleShot(0, this, [this] {
            if (view_ && view_->isVisible())
                viewDidAppear();
        });
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace mirel::client
