#include "client/login_view_controller.h"

#include <QDebug>

#include "client/app_delegate.h"

namespace mirel::client {

LoginViewController::LoginViewController(AppDelegate& app, QObject* parent)
    : BaseViewController(app, parent) {}

QWidget* LoginViewController::loadView() {
    mainView_ = new PlaceholderView(
        QStringLiteral("Corvane网络客户端"), QStringLiteral("登录界面尚未提供"),
        {{QStringLiteral("Chinese"), [this] { chooseLanguage(QStringLiteral("zh-Hans")); }},
         {QStringLiteral("English"), [this] { chooseLanguage(QStringLiteral("en")); }}});
    return mainView_;
}

void LoginViewController::viewWillAppear() {
    BaseViewController::viewWillAppear();
    registerForLoginResults();
    registerForNotifications();
}

void LoginViewController::chooseLanguage(const QString& code) {
    app_.preferenceModel().setLanguage(code);
    app_.bundle().setLanguages(code);
    changceLanguagesReview();
}

void LoginViewController::login() {
    qInfo().noquote() << "Login: the login form is not part of this build";
}

void LoginViewController::handleLogin(const QString& json) {
    qDebug().noquote() << "handleLogin json" << json;
}

void LoginViewController::handleNotification(const QString&) {}

}  // namespace mirel::client
