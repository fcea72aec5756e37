/*
 * Builds the login window: once the window loads, it is frameless, takes a LoginViewController
 * made from the stored content Uses as its content, and sends Return or Enter pressed at the
 * window to that controller's login button.
 */
#include "client/login_window_controller.h"

#include <QKeyEvent>

namespace mirel::client {

LoginWindowController::LoginWindowController(Uses uses, QObject* parent)
    : BaseWindowController(uses.mainMenu, QStringLiteral("LoginWindowController"), parent),
      contentUses_(std::move(uses.content)) {}

LoginViewController* LoginWindowController::mainViewController() {
    // Loading the window first runs windowDidLoad, which sets mainViewController_ before it is
    // returned.
    window();
    return mainViewController_;
}

void LoginWindowController::windowDidLoad() {
    BaseWindowController::windowDidLoad();
    setWindowTitleKey(QStringLiteral("登陆界面"));
    // The view draws its own close button and is the handle that moves the window.
    window()->setWindowFlag(Qt::FramelessWindowHint, true);
    auto controller = std::make_unique<LoginViewController>(contentUses_);
    mainViewController_ = controller.get();
    setContentViewController(std::move(controller));
}

void LoginWindowController::keyDown(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        mainViewController()->pressLoginButton();
        // Accepted and returned, so the base key handling never sees this Return.
        event->accept();
        return;
    }
    BaseWindowController::keyDown(event);
}

}  // namespace mirel::client
