#pragma once

#include "client/base_window_controller.h"
#include "client/login_view_controller.h"

namespace mirel::client {

// The login window: window resource "LoginWindowController", title "登陆界面",
// frameless, content a LoginViewController. Return pressed anywhere the key is not consumed
// starts a login attempt. Owned by the application delegate, which keeps the most
// recent one alive while the main window is current (its fields are read there).
class LoginWindowController : public BaseWindowController {
    Q_OBJECT
  public:
    struct Uses {
        QMenuBar& mainMenu;
        LoginViewController::Uses content;
    };

    explicit LoginWindowController(Uses uses, QObject* parent = nullptr);

    // The window's content controller (loads the window first).
    LoginViewController* mainViewController();

  protected:
    void windowDidLoad() override;
    void keyDown(QKeyEvent* event) override;

  private:
    LoginViewController::Uses contentUses_;
    LoginViewController* mainViewController_ = nullptr;
};

}  // namespace mirel::client
