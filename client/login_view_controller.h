#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

#include "client/base_view_controller.h"
#include "client/preference_panes_manger.h"
#include "client/shell_settings.h"
#include "client/sign_in_credentials.h"
#include "client/views/login_view.h"
#include "client/window_switcher.h"
#include "platform/desktop/secret_store.h"
#include "platform/desktop/url_opener.h"
#include "platform/desktop/user_notifier.h"

namespace mirel::client {

// Content controller of the login window. It restores the remembered account,
// password (from the secret store) and options into the LoginView, checks the
// form, starts the agent's asynchronous sign-in, turns the result code into a
// warning line or into the switch to the main window, keeps the remembered
// password in the secret store, signs in by itself once per run when the
// automatic-login option is on, switches the interface language from the
// window's list and offers the upgrade popup when the store has a newer version.
//
// One sign-in at a time: from the request until its result arrives, further
// attempts (Return, the automatic login) do nothing, and the button spins.
//
// Owned by its LoginWindowController; owns the view, which stays alive after the
// switch to the main window (the main window's sign-in again reads its fields).
// Main thread only; the agent's results arrive through the shell's relay.
class LoginViewController : public BaseViewController {
    Q_OBJECT
  public:
    // The text movement that ends an edit with Return.
    static constexpr int kReturnTextMovement = 16;

    // What the login window uses; each must outlive the controller.
    struct Uses {
        BaseViewController::Uses base;
        // The switch to the main window after a sign-in, and the quit.
        WindowSwitcher& windows;
        // Where a successful sign-in leaves what it was made with.
        SignInCredentials& credentials;
        // The remembered password.
        desktop::SecretStore& secrets;
        // Says on the desktop that the password could not be remembered.
        desktop::UserNotifier& notifier;
        // Opens the user-agreement page (the address is the shell's).
        desktop::UrlOpener& urls;
        const ShellSettings& shell;
        // The version check and its popup.
        PreferencePanesManger::Uses panes;
    };

    explicit LoginViewController(Uses uses, QObject* parent = nullptr);
    ~LoginViewController() override;

    // The controller's view (loaded on first read).
    LoginView* mainView();

    // The sign-in attempt: gates, form check, then AsyncLogin. From the login
    // button and the automatic login.
    virtual void login();
    // Return in the window or a field: what a click on the login button does in
    // its current state, so nothing while it is greyed or waiting.
    void pressLoginButton();
    // The control the keyboard starts on: the first empty field, else the
    // login button.
    QWidget* firstControl();
    // True from the request until its result (or its refusal) arrives.
    bool isSigningIn() const { return signingIn_; }

    // --- actions of the view's controls
    // Close button: shows the quit question, or hides it when it is showing.
    void closeApp();
    // Language button: shows or hides the language list.
    void displaytabelView();
    void autoLogin(bool on);
    void keepPassword(bool on);
    void selectAgreement(bool on);
    // The link is hidden; signing in is the only way into the main window.
    void forgetPassword();
    void closeVersionView();
    void goVersionUpgrade();
    // Opens the service's user-agreement page in the browser.
    void displayAgreementView();

    // --- the three fields
    // Any edit: clears every highlight and enables the login button.
    void controlTextDidChange();
    // An edit ended; with kReturnTextMovement it presses the login button.
    void controlTextDidEndEditing(int textMovement);

    // --- the language list: row 0 "Chinese" (zh-Hans), row 1 "English" (en)
    int numberOfRowsInTableView() const { return int(languageRows_.size()); }
    int tableViewHeightOfRow() const { return 20; }
    // Chooses the row's language, hides the list and redraws; no row stays
    // selected, so the answer is always false.
    bool tableViewShouldSelectRow(int row);

    // Fills the form from the settings and the secret store.
    void recoverPreference();
    // True when at least one of the three texts is empty.
    static bool checkEmpty(const QString& account, const QString& password, const QString& mirelId);
    // Shows the warning of `key`, with `detail` after it (logged to app.log), or
    // hides the warning for a null key. Always later, on the main queue.
    void displayWarninglabel(const QString& key, const QString& detail = {});
    // After a successful sign-in: remembered password, account, instance
    // identifier, then the main window.
    void loginSuccess();
    // Asks for the main window, later, on the main queue.
    void goHomeWindow();
    // Runs the store lookup and shows the version popup for a newer version.
    void checkVersion();

    // Whether this system meets the sign-in's minimum system version (every
    // Linux system does).
    static bool systemVersionSupported();

    // Shows why a sign-in answered `result` was refused: its warning line, and
    // for a wrong instance or password the marks on all three fields. Also for
    // a session of the main window that such a refusal ended.
    void showRefusal(std::int64_t result);
    // The running attempt was answered 153: ends the agent's own session and
    // sends the attempt again, once per attempt. False when nothing was sent
    // (no session could be ended), to show the refusal.
    bool signInAfterEndingSession();

    void handleLogin(const QString& json) override;
    // The login window ignores every notification.
    void handleNotification(const QString& json) override;

  protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void PerformLogicalTasks();
    // The three texts of the form.
    QString accountText() const;
    QString passwordText() const;
    QString companyCodeText() const;

    // The credentials of the running sign-in, as they were sent: a success
    // remembers these, whatever the fields hold by then.
    struct SentCredentials {
        QString account, password, companyCode;
    };

    WindowSwitcher& windows_;
    SignInCredentials& credentials_;
    desktop::SecretStore& secrets_;
    desktop::UserNotifier& notifier_;
    desktop::UrlOpener& urls_;
    const ShellSettings& shell_;
    PreferencePanesManger::Uses panes_;
    LoginView* mainView_ = nullptr;
    std::optional<SentCredentials> sent_;
    std::unique_ptr<PreferencePanesManger> preferencePanesManger_;
    QStringList languageRows_{QStringLiteral("Chinese"), QStringLiteral("English")};
    bool signingIn_ = false;
    // The running attempt already ended the agent's session once (153).
    bool endedSessionForAttempt_ = false;
    // The secret store could not give the remembered password back: no
    // automatic sign-in with an empty password.
    bool passwordUnavailable_ = false;
};

}  // namespace mirel::client
