#pragma once

#include "client/base_view_controller.h"
#include "client/placeholder_view.h"

namespace mirel::client {

// Content controller of the login window. This build shows a plain placeholder in
// place of the login form (the form is not part of this program yet): the
// program's name, a line saying so, and the language switch between Chinese and
// English. It registers for the agent's login results and notifications each time
// it appears, as the form will.
class LoginViewController : public BaseViewController {
    Q_OBJECT
public:
    explicit LoginViewController(AppDelegate& app, QObject* parent = nullptr);

    // The login attempt (Return in the window). The placeholder has no form: it logs.
    virtual void login();
    // Stores `code` as the language, applies it and redraws the view.
    void chooseLanguage(const QString& code);

    void handleLogin(const QString& json) override;
    void handleNotification(const QString& json) override;

    PlaceholderView* mainView() const { return mainView_; }

protected:
    QWidget* loadView() override;
    void viewWillAppear() override;

private:
    PlaceholderView* mainView_ = nullptr;
};

}  // namespace mirel::client
