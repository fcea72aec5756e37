// HomeViewController: the controls of the connection area and the popups, the
// error banner and the status log lines.
#include <QDebug>

#include "client/bundle_new.h"
#include "client/home_view_controller.h"
#include "client/preference_panes_manger.h"

namespace mirel::client {

// Both connection buttons toggle the tunnel through vpnDidChangeconnect. The title bar's close
// button opens the quit prompt, and its minimise button hides the window. The prompt's three
// signals sign out, quit, or go to the login window.
void HomeViewController::wireConnection() {
    HomeView* view = mainView();
    if (!view)
        return;
    connect(view->link_do_Btn(), &BaseStateButton::clicked, this,
            [this] { vpnDidChangeconnect(); });
    connect(view->link_Btn(), &BaseButton::clicked, this, [this] { vpnDidChangeconnect(); });
    HomeTitleBarView* bar = view->titleBarView();
    connect(bar->closeBtn(), &BaseStateButton::clicked, this, [this] { CloseAppTips(); });
    connect(bar->minBtn(), &BaseStateButton::clicked, this, [this] { closewindow(); });
    PushLoginView* push = view->pushLoginView();
    // The back-to-login button of the connection-lost prompt signs out.
    connect(push, &PushLoginView::logoutRequested, this, [this] { accountLogOut(); });
    connect(push, &PushLoginView::quitRequested, this, [this] { windows_.closeApp(); });
    // The administrator's sign-out has already reached the agent.
    connect(push, &PushLoginView::signedOutAcknowledged, this, [this] { goLoginWindow(); });
    // Without control_, no tunnel event reaches onTunnelEvent.
    if (control_) {
        control_->connection.setObserver(
            [this](const platform::TunnelEvent& event) { onTunnelEvent(event); });
    }
}

// The manager is created from panes_ on first use, and later calls return the same one.
PreferencePanesManger& HomeViewController::preferencePanesManger() {
    if (!preferencePanesManger_)
        preferencePanesManger_ = std::make_unique<PreferencePanesManger>(panes_);
    return *preferencePanesManger_;
}

// Each call flips the prompt between shown and hidden.
void HomeViewController::displayPushLoginView() {
    QWidget* popup = mainView()->pushLoginView();
    popup->setVisible(popup->isHidden());
}

// The prompt is toggled first, so a second click on close hides it again. Type 1 is the quit
// prompt. Quitting ends the connection while the view reads Connecting, Connected or Reasserting.
void HomeViewController::CloseAppTips() {
    displayPushLoginView();
    PushLoginView* quit = mainView()->pushLoginView();
    quit->setTipsTypeStatus(1);
    const int status = viewStatus();
    quit->setQuitEndsConnection(status == vpn_status::Connecting ||
                                status == vpn_status::Connected ||
                                status == vpn_status::Reasserting);
}

void HomeViewController::closewindow() {
    // The view fills the main window: hiding its top-level widget hides that window.
    if (isViewLoaded())
        mainView()->window()->hide();
}

// Clears the quality panel, then shows the banner with key as its value and the localized key as
// its title. It then sets the view disconnected and logs the key.
void HomeViewController::displayLinkError(const QString& key) {
    HomeView* view = mainView();
    view->setVPNNoticefactonModel(std::nullopt);
    view->link_error_Btn_bgView()->show();
    view->setLink_error_Btn_value(key);
    view->link_error_Btn()->setDefaultTitle(localizedString(key));
    setDisconnected();
    log_.error("加载vpn失败 Error: " + key.toStdString());
}

// Values outside 1 to 5, including NoConfiguration (0), read as initialising.
QString HomeViewController::getStatus(int status) {
    switch (status) {
        case vpn_status::Disconnected:
            return QStringLiteral("未连接状态");
        case vpn_status::Connecting:
            return QStringLiteral("连接中状态");
        case vpn_status::Connected:
            return QStringLiteral("已连接状态");
        case vpn_status::Reasserting:
            return QStringLiteral("Reasserting");
        case vpn_status::Disconnecting:
            return QStringLiteral("断开中状态");
        default:
            return QStringLiteral("初始化中");
    }
}

// With no configuration, only one line is logged. Otherwise both lines describe the change from
// the view's status to the system's status.
void HomeViewController::setAppLog() {
    const int system = systemStatus();
    if (system == vpn_status::NoConfiguration) {
        log_.debug("主界面状态 VPN状态初始化中");
        return;
    }
    const std::string from = getStatus(viewStatus()).toStdString();
    const std::string to = getStatus(system).toStdString();
    log_.debug("vpn服务状态改变从 " + from + " 变化为 " + to);
    log_.debug("主界面状态从 " + from + " 变化为 " + to);
}

}  // namespace mirel::client
