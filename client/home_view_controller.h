#pragma once

#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/base_view_controller.h"
#include "client/models/connection_state.h"
#include "client/models/dns_mapping.h"
#include "client/models/user_info_model.h"
#include "client/preference_panes_manger.h"
#include "client/shell_settings.h"
#include "client/sign_in_credentials.h"
#include "client/tunnel_control.h"
#include "client/views/home_view.h"
#include "client/window_switcher.h"
#include "platform/desktop/secret_store.h"
#include "platform/desktop/user_notifier.h"

namespace mirel::client {

// Connection status of the system tunnel, as the main view shows it.
namespace vpn_status {
inline constexpr int NoConfiguration = 0;
inline constexpr int Disconnected = 1;
inline constexpr int Connecting = 2;
inline constexpr int Connected = 3;
inline constexpr int Reasserting = 4;
inline constexpr int Disconnecting = 5;
}  // namespace vpn_status

// The main window's content controller. It owns the main view (HomeView), shows
// the signed-in account, connects the view's panel buttons to their toggles and
// hides every panel each time the window is shown. It connects and disconnects
// the tunnel, follows the tunnel's status and the agent's replies (the
// decisions in between are its ConnectionState's) and overrides the DNS
// servers while connected (what it replaced is its DnsMapping).
// Main thread only; owned by HomeWindowController.
class HomeViewController : public BaseViewController {
    Q_OBJECT
  public:
    // What the main window uses; each must outlive the controller.
    struct Uses {
        BaseViewController::Uses base;
        // The way back to the login window, and the quit.
        WindowSwitcher& windows;
        // What the user signed in with: shown, used to log in again, wiped at logout.
        SignInCredentials& credentials;
        // The remembered password, replaced by a changed one.
        desktop::SecretStore& secrets;
        // The desktop notifications of connects and disconnects.
        desktop::UserNotifier& notifier;
        // The help dialog's deployment values.
        const ShellSettings& shell;
        // The version check and the alerts.
        PreferencePanesManger::Uses panes;
        // What the tunnel is connected through; null: no tunnel (the connect
        // button does nothing).
        TunnelControl* control = nullptr;
    };

    explicit HomeViewController(Uses uses, QObject* parent = nullptr);
    ~HomeViewController() override;

    // The main view (loads it on first use).
    HomeView* mainView();

    // The connection status the main view shows (vpn_status numbering).
    virtual int connectStatus() const;
    // Writes back the DNS servers replaced while connected; nothing when none were.
    virtual void recoverDns();
    // Asks the system to stop the tunnel unless it is disconnecting or disconnected;
    // returns at once, the stop completes later (connectStatus then reads 1).
    virtual void stopVPNService();
    // Signs the user out: calls the agent's Logout and switches the program to the
    // login window.
    virtual void accountLogOut();
    // Shows the tunnel-quality panel while the quality button is hovered.
    virtual void setButtonHover(bool hover);

    // Copies the last signed-in account into the view.
    void requstUseInfoData();
    // Hides every panel, dialog and overlay; the quality panel keeps its state.
    void recoverAllView();

    // Panel toggles: each flips one panel between shown and hidden.
    void displayWifiInfoView();
    // Escape in the window: hides the quality panel; false when it was not shown.
    bool closeWifiInfoView();
    void displayAccountView();
    void displaysignOutView();
    // Escape on the re-login overlay: the sign-out question, above the overlay.
    void askSignOutDuringLoginAgain();
    void displaySystemExtensionTipView();
    void displayDirectoryTipView();
    void displaysetUpView();
    void displayhalpView();

    const UserInfoModel& userInfoModel() const { return userInfoModel_; }

    // --- settings dialog
    // Wires the dialog's controls and sets the switches from the settings store.
    void PerformLogicalTasksSetUpView();
    // Selects the tab `sender` and shows its page.
    void displayswitchSetUpView(BaseButton* sender);
    // Opens or closes the two language options.
    void displaychangeLanguageBtn();
    // The language of the option `sender` ("English" chooses "en").
    void changeLanguageBtn(BaseButton* sender);
    // Stores `code` ("en" or "zh-Hans"), closes the dialog and redraws the
    // window in that language; the language in use changes nothing.
    void changeLanguage(const QString& code);
    // The switches: state 0 stores off, 1 on.
    void setLoginItems(SetUpSwitch* sender);
    void setSoundTip(SetUpSwitch* sender);
    void setDeskTips(SetUpSwitch* sender);
    BaseButton* setUpView_selectBtn() const { return setUpView_selectBtn_; }

    // --- help dialog
    // Wires the dialog's controls and the version popup; fills the about and
    // feedback pages from the deployment values.
    void PerformLogicalTasksHalpView();
    void displayswitchHalpView(BaseButton* sender);
    // Asks the store for a newer version; the popup answers.
    void checkVersion();
    // Opens the store page (the popup stays open).
    void goVersionUpgrade();
    void closeVersionView();
    BaseButton* halpView_selectBtn() const { return halpView_selectBtn_; }

    // --- window, banner and log lines
    void displayPushLoginView();
    // Title-bar close: the quit question.
    void CloseAppTips();
    // Title-bar minimise: hides the window; the program stays in the tray.
    void closewindow();
    // Shows the error banner with the text of `key` and resets the screen to disconnected.
    void displayLinkError(const QString& key);
    // The text of a status number in the status log lines.
    static QString getStatus(int status);
    // The tip key for a helper that cannot start (all but Completed).
    static QString helperTipKey(const platform::ActivationOutcome& outcome);
    // The status log lines, written before the observer applies a change.
    void setAppLog();

    // --- connection control
    // Both connect buttons: activation check, then the decision by the view status.
    void vpnDidChangeconnect();
    // View 1 -> 2 and the agent loads the tunnel parameters.
    void setConnecting();
    // To disconnected at once when no tunnel runs, else stops it.
    void setDisconnected();
    // Finds, cleans or creates the program's tunnel configuration.
    void loadFromPreferencesConfigVPN();
    void createPreference();
    // Starts the tunnel with the loaded parameters (system status 1 only).
    void startVPNService();
    // The observer of the tunnel's status.
    void vpnDidChange();

    // --- agent replies, login again, logout
    void handleLoadVPNConfig(const QString& json) override;
    void handleNotification(const QString& json) override;
    void handleLogin(const QString& json) override;
    // Logs in again with what the user signed in with.
    void reLoginControllerServer();
    void reLoginSuccess();
    // The agent no longer has the user signed in while the window still does
    // (code 157): the connection-lost prompt, whose button signs out to the
    // login window.
    void sessionEnded();
    void goLoginWindow();

    // --- DNS override while connected
    // Puts the pushed servers that can serve in front of every active service;
    // when none took effect anywhere, says so (displayDnsNotSet).
    void setDns();
    // The banner and a notification: the pushed DNS servers are not in force,
    // names go to the local network's servers; `why` goes to app.log. The
    // banner goes with the restore.
    void displayDnsNotSet(const std::string& why);

    // --- account dialogs: each toggle flips one dialog between shown and hidden
    void displaycheckInfoView();
    // Also empties the three fields and clears the marks, on opening and closing.
    void displaychangePasswordView();
    void displaycheckInfoMessageView();
    void displaycheckPhoneNumberView();
    // Flips the retrieval dialog, then signs out (tunnel down, DNS back, the
    // agent's Logout) on the way to the login window.
    void displayretrievePasswordInfoView();
    // The change-password dialog's confirm: the local check, then the agent's
    // AsyncModifyPassword.
    void changePassword();
    // The local check of account, new password and confirmation: true when it
    // failed (the dialog then shows why and its confirm button is disabled).
    bool displayWarningEnterCompanyAccount(const QString& account, const QString& password,
                                           const QString& companyCode);
    // After a 200 reply: the result popup, whose primary button now signs out,
    // and no automatic sign-in with the old password. The new password takes the
    // old one's places: the credentials of a sign-in again and, when the
    // password is remembered, the secret store.
    void ModifyPasswordSuccess();
    void handleModifyPassword(const QString& json) override;
    // Whether the result popup's primary button signs out.
    bool isPasswordChanged() const { return passwordChanged_; }

    // --- state, for the window's tests
    const ConnectionState& connectionState() const { return state_; }
    int vpnProcessStatus() const { return state_.processStatus(); }
    const DnsMapping& dnsMapping() const { return dnsMapping_; }
    const std::vector<std::string>& dnsAddress() const { return dnsAddress_; }
    bool isNeedLoginAgain() const { return state_.flags().loginAgain; }
    bool isLogoutBeforeStopVPN() const { return state_.flags().logoutAfterStop; }
    bool isNeedReconnectedAfterServerInvalid() const {
        return state_.flags().reconnectAfterServerInvalid;
    }
    bool isNeeedReconnectedAfterConnectionBroken() const {
        return state_.flags().reconnectAfterConnectionBroken;
    }
    bool isNeedReconnectedLoginAgain() const { return state_.flags().loginAgainDone; }

  protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

    // Where the window asks for the login window and the quit (also for
    // controllers that replace the sign-out).
    WindowSwitcher& windows_;

  private:
    // Connects the panel buttons of the view to the toggles above.
    void wirePanels();
    // Connects the account dialogs' buttons and the result popup's.
    void wireAccountDialogs();
    // Chooses tip box `which` in the tip-box container, then flips the container.
    void displayTipBox(int which);
    // The tab rule of both dialogs: the tab selected so far flips, `sender` is
    // selected and remembered in `selected`, and the pages follow.
    static void switchTab(BaseButton*& selected, BaseButton* sender, SetUpView* dialog);

    UserInfoModel userInfoModel_;
    // The region of notifications 1 and 4 and of the Disconnected branch. All
    // run on the main thread; the guard catches one entering another.
    struct LockedRegion {
        explicit LockedRegion(bool& held) : held_(held) {
            Q_ASSERT(!held_);
            held_ = true;
        }
        ~LockedRegion() { held_ = false; }
        bool& held_;
    };

    // The new password of a change the controller accepted replaces the old one.
    void keepChangedPassword();
    void forgetRequestedPassword();
    void wireConnection();
    void requestDidFinish();
    void setViewStatusAfterRefusal();
    void disconnectedBranch();
    // Carries out what the connection state asked for.
    void apply(ConnectionState::Effect effect);
    void reportByProcessStatus();
    void onTunnelEvent(const platform::TunnelEvent& event);
    void startLoginAgain();
    void scheduleReLoginCheck();
    void reLoginCheck();
    // A login again answered 153: ends the agent's own session and logs in
    // again at once. False when nothing was started: no session could be ended
    // (see reLoginEndedSession_), so the next check tries again.
    bool endSessionAndLoginAgain();
    int systemStatus() const;
    int viewStatus();
    void setViewStatus(int status);
    PreferencePanesManger& preferencePanesManger();

    SignInCredentials& credentials_;
    desktop::SecretStore& secrets_;
    desktop::UserNotifier& notifier_;
    const ShellSettings& shell_;
    const PreferencePanesManger::Uses panes_;
    TunnelControl* control_ = nullptr;
    ConnectionState state_;
    bool lock_ = false;
    platform::TunnelConfiguration vpnManager_;
    std::vector<std::string> dnsAddress_;
    DnsMapping dnsMapping_;
    // The whole load-configuration reply: the tunnel's start options.
    std::string vpnConfig_;
    std::unique_ptr<PreferencePanesManger> preferencePanesManger_;
    // The selected tab of the settings and of the help dialog.
    BaseButton* setUpView_selectBtn_ = nullptr;
    BaseButton* halpView_selectBtn_ = nullptr;
    // One timer between a login-again reply and the next attempt.
    QTimer reLoginTimer_;
    bool reLoginRunning_ = false;
    // The running login again follows the end of the agent's own session: one
    // more 153 waits for the next check instead of ending a session again.
    bool reLoginEndedSession_ = false;
    // Set by a successful password change for the rest of the run.
    bool passwordChanged_ = false;
    // The new password of the change waiting for its reply; wiped when it comes.
    QString requestedPassword_;
    // The code with which signing in again was refused; the sign-out it starts
    // ends in a login window that shows why.
    std::optional<std::int64_t> refusal_;
};

}  // namespace mirel::client
