#include "client/placeholder_home_window_controller.h"

#include <QDebug>

#include "client/app_delegate.h"

namespace mirel::client {

int PlaceholderHomeViewController::connectStatus() const {
    return vpn_status::NoConfiguration;
}
void PlaceholderHomeViewController::recoverDns() {}
void PlaceholderHomeViewController::stopVPNService() {}
void PlaceholderHomeViewController::setButtonHover(bool) {}

void PlaceholderHomeViewController::accountLogOut() {
    // Tells the agent's log about the sign-out, asks the agent to log out, logs its answer, and
    // returns to the login window whatever that answer was.
    app_.agent().AppLog(2, "退出登录");
    const std::string answer = app_.agent().Logout();
    qInfo().noquote() << "Logout:" << QString::fromStdString(answer);
    app_.goLoginWindow();
}

QWidget* PlaceholderHomeViewController::loadView() {
    return new PlaceholderView(QStringLiteral("Corvane网络客户端"),
                               QStringLiteral("主界面尚未提供"),
                               {{QStringLiteral("退出登录"), [this] { accountLogOut(); }}});
}

HomeViewController* PlaceholderHomeWindowController::mainViewController() {
    window();
    return mainViewController_;
}

void PlaceholderHomeWindowController::windowDidLoad() {
    HomeWindowController::windowDidLoad();
    auto controller = std::make_unique<PlaceholderHomeViewController>(app_);
    // The raw pointer is taken before the unique_ptr is moved away, since afterwards the
    // unique_ptr no longer holds the object. mainViewController() answers with this pointer.
    mainViewController_ = controller.get();
    setContentViewController(std::move(controller));
}

}  // namespace mirel::client
