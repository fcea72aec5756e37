#pragma once

#include <QMenuBar>
#include <QObject>
#include <QSettings>
#include <functional>
#include <memory>

#include "client/agent_api.h"
#include "client/agent_callback_relay.h"
#include "client/bundle_new.h"
#include "client/home_window_controller.h"
#include "client/login_window_controller.h"
#include "client/models/preference_model.h"
#include "client/preference_panes_manger.h"
#include "client/shell_settings.h"
#include "client/sign_in_credentials.h"
#include "client/store_lookup.h"
#include "client/tunnel_control.h"
#include "client/window_switcher.h"
#include "platform/desktop/desktop_services.h"

namespace mirel::client {

class QuitCleanup;

// The desktop program's application delegate. It asks for notification
// permission, builds the tray item with its two entries, initialises the agent,
// opens the login window, keeps exactly one of the two top-level windows (login,
// main) current, re-titles the menus after a language change, brings the current
// window forward on re-open, and ends the program in order: the quit clean-up
// (sign-out, tunnel stop with a bounded wait) runs before the event loop ends, on
// every path that ends the program.
//
// Owns the window controllers, the settings model, the localisation lookup, the
// main menu, the tray item, the relay of the agent's callbacks and the sign-in
// credentials, and hands each window exactly the parts it uses (the windows
// reach back only through WindowSwitcher). The agent, the desktop services and
// the settings file are the caller's and must outlive it. Main thread only.
class AppDelegate : public QObject, public WindowSwitcher {
    Q_OBJECT
  public:
    struct Parts {
        AgentApi& agent;
        desktop::DesktopServices& services;
        QSettings& settings;
        ShellSettings shell;
        // Makes the main window from its parts; empty: HomeWindowController.
        HomeWindowFactory makeHomeWindow;
        // Ends the event loop; empty: QCoreApplication::exit(0).
        std::function<void()> quit;
        // Transport of the version check; null: HTTPS through Qt's network access.
        StoreLookup* storeLookup = nullptr;
        // What the main window connects the tunnel through; null: no tunnel
        // (the connect button does nothing).
        TunnelControl* tunnelControl = nullptr;
    };

    explicit AppDelegate(Parts parts, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch sequence: notification permission, tray item with its two entries,
    // initForSDK, then the login window.
    void applicationDidFinishLaunching();
    // SetTimeout, then SetStoreDir with the state directory, then SetConfigFilePath
    // with config.json and the device UUID.
    void initForSDK();
    // The tray item, made on first read.
    desktop::StatusItem& statusItem();
    // Re-titles the main menu and the tray menu in the current language.
    void updateLanguageForMenu();
    // Shows and raises the current window.
    void currentWindowOrderFront();
    // Closes the current window and shows a new login / main window; nothing when
    // that window is already current or the program is ending.
    void goLoginWindow() override;
    void goHomeWindow() override;
    void goLoginWindowAfterRefusal(std::int64_t result) override;
    // Logs and ends the program (after the quit clean-up).
    void closeApp() override;
    // A later launch of the program: brings the current window forward.
    void applicationShouldHandleReopen();

    LoginWindowController* loginWindow() const { return loginWindow_.get(); }
    HomeWindowController* homeWindow() const { return homeWindow_.get(); }
    BaseWindowController* currentWindow() const { return currentWindow_; }
    PreferenceModel& preferenceModel() { return preferences_; }
    BundleNew& bundle() { return *bundle_; }
    AgentCallbackRelay& relay() { return relay_; }
    // What the user signed in with (for the main window's login again).
    SignInCredentials& signInCredentials() { return credentials_; }
    QMenuBar& mainMenu() { return *mainMenu_; }
    // What a window's version check and alerts use, with `lookup` as transport.
    PreferencePanesManger::Uses preferencePanes(StoreLookup& lookup);
    // The parts each window is made with (tests make windows of their own with them).
    LoginWindowController::Uses loginWindowUses();
    HomeWindowController::Uses homeWindowUses();

  private:
    // The quit clean-up; `done` runs when it has finished.
    void applicationWillTerminate(std::function<void()> done);
    // Answers a user's close of a window that ends the program.
    bool windowShouldClose();
    void showAbout();

    AgentApi& agent_;
    desktop::DesktopServices& services_;
    ShellSettings shell_;
    HomeWindowFactory makeHomeWindow_;
    std::function<void()> quit_;
    std::unique_ptr<StoreLookup> ownStoreLookup_;
    StoreLookup* storeLookup_;
    TunnelControl* tunnelControl_;

    PreferenceModel preferences_;
    std::unique_ptr<BundleNew> bundle_;
    AgentCallbackRelay relay_;
    SignInCredentials credentials_;
    std::unique_ptr<QMenuBar> mainMenu_;
    std::unique_ptr<desktop::StatusItem> statusItem_;

    std::unique_ptr<LoginWindowController> loginWindow_;
    std::unique_ptr<HomeWindowController> homeWindow_;
    BaseWindowController* currentWindow_ = nullptr;

    std::unique_ptr<QuitCleanup> cleanup_;
    bool terminating_ = false;
};

}  // namespace mirel::client
