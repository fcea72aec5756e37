#pragma once

#include "client/home_window.h"
#include "client/placeholder_view.h"

namespace mirel::client {

// Stands for the main window until it is built: a plain window saying so, with a
// sign-out button. It has no tunnel, so its status is "no configuration".
class PlaceholderHomeViewController : public HomeViewController {
    Q_OBJECT
  public:
    using HomeViewController::HomeViewController;

    int connectStatus() const override;
    void recoverDns() override;
    void stopVPNService() override;
    // Calls the agent's Logout and switches to the login window.
    void accountLogOut() override;
    void setButtonHover(bool hover) override;

  protected:
    QWidget* loadView() override;
};

class PlaceholderHomeWindowController : public HomeWindowController {
    Q_OBJECT
  public:
    using HomeWindowController::HomeWindowController;

    HomeViewController* mainViewController() override;

  protected:
    void windowDidLoad() override;

  private:
    HomeViewController* mainViewController_ = nullptr;
};

}  // namespace mirel::client
