#pragma once

#include "client/base_view_controller.h"
#include "client/models/user_info_model.h"
#include "client/views/home_view.h"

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
// hides every panel each time the window is shown.
//
// The tunnel, the agent's replies and DNS are not handled here yet: recoverDns
// and stopVPNService do nothing and the status stays where the view has it.
// Main thread only; owned by HomeWindowController.
class HomeViewController : public BaseViewController {
    Q_OBJECT
  public:
    explicit HomeViewController(AppDelegate& app, QObject* parent = nullptr);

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
    void displayAccountView();
    void displaysignOutView();
    void displaySystemExtensionTipView();
    void displayDirectoryTipView();
    void displaysetUpView();
    void displayhalpView();
    void displayPushLoginView();
    // Title-bar close: asks whether to quit the program.
    void CloseAppTips();
    // Title-bar minimise: closes the window; the program stays in the tray.
    void closewindow();

    const UserInfoModel& userInfoModel() const { return userInfoModel_; }

  protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

  private:
    // Connects the panel buttons of the view to the toggles above.
    void wirePanels();
    // Chooses tip box `which` in the tip-box container, then flips the container.
    void displayTipBox(int which);

    UserInfoModel userInfoModel_;
};

}  // namespace mirel::client
