/*
 * Implements the shared base of the content controllers. view() makes the view once, installs this
 * controller as its event filter, and runs viewDidLoad, which records the stored language and
 * switches the localisation lookup to it. Each Show event of the view runs viewWillAppear, which
 * redraws the tree if the stored language changed since the last draw, then queues viewDidAppear
 * for the next turn of the loop. The register methods point the relay at this controller and hand
 * the relay to the agent. The default result handlers only print masked JSON to the console.
 */
#include "client/base_view_controller.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QTimer>

#include "client/agent_callback_relay.h"
#include "client/bundle_new.h"
#include "client/models/login_model.h"
#include "client/models/preference_model.h"
#include "mirel/base/logger.h"
#include "mirel/model/api_response.h"

namespace mirel::client {

BaseViewController::BaseViewController(const Uses& uses, QObject* parent)
    : QObject(parent),
      agent_(uses.agent),
      relay_(uses.relay),
      preferences_(uses.preferences),
      bundle_(uses.bundle),
      log_(uses.agent) {}

BaseViewController::~BaseViewController() {
    // The QPointer is null if the view was already destroyed with its window. Otherwise the
    // controller deletes the view, which also takes it out of any window it sits in.
    if (view_) {
        view_->removeEventFilter(this);
        delete view_.data();
    }
}

QWidget* BaseViewController::view() {
    if (!view_) {
        // view_ is set before viewDidLoad runs, so a derived viewDidLoad may call view() again
        // without loading a second view.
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
    languages_ = preferences_.language();
    bundle_.setLanguages(languages_);
}

// Example: the view was drawn in "en" and the user then stores "fr" elsewhere. On the next show
// languages_ is "en" and the stored code is "fr", so the tree is redrawn and "fr" is recorded.
// This path only resends the texts and does not call bundle_.setLanguages.
void BaseViewController::viewWillAppear() {
    if (languages_ == preferences_.language())
        return;
    changceLanguagesReview();
    languages_ = preferences_.language();
}

void BaseViewController::viewDidAppear() {}

bool BaseViewController::isLanguagesChange() {
    const QString stored = preferences_.language();
    qDebug().noquote() << "Languages" << languages_ << "stored" << stored;
    return languages_ != stored;
}

void BaseViewController::changceLanguagesReview() {
    languages_ = preferences_.language();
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

bool BaseViewController::endAgentSessionForSignIn() {
    // The agent's JSON answer is parsed, and an answer that does not parse counts as not ended,
    // the same as a non-success code.
    const QString answer = QString::fromStdString(agent_.Logout());
    const std::optional<LoginModel> ended = LoginModel::fromJson(answer);
    if (!ended || ended->Code != code::Success) {
        qInfo().noquote() << "Login: the agent's session was not ended" << masked(answer);
        return false;
    }
    log_.info("用户仍在线，退出旧会话后重新登录");
    return true;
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
    // The receiver is set on the relay before the relay is given to the agent, so a result
    // arriving right after registration already has a receiver.
    relay_.setReceiverOfAll(this);
    agent_.RegisterCallback(&relay_);
}

void BaseViewController::registerForLoginResults() {
    relay_.setLoginReceiver(this);
    agent_.RegisterLoginCallback(&relay_);
}

void BaseViewController::registerForNotifications() {
    relay_.setNotificationReceiver(this);
    agent_.RegisterNotificationCallback(&relay_);
}

bool BaseViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::Show) {
        viewWillAppear();
        // The zero-delay timer lets the show finish first. The timer is tied to this controller,
        // so it does not fire once the controller is gone, and the check skips viewDidAppear if
        // the view was hidden or destroyed in the meantime.
        QTimer::singleShot(0, this, [this] {
            if (view_ && view_->isVisible())
                viewDidAppear();
        });
    }
    // The Show event is never consumed, so the view still handles it as usual.
    return QObject::eventFilter(watched, event);
}

}  // namespace mirel::client
