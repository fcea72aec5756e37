#pragma once

#include <functional>
#include <memory>

#include "client/base_view_controller.h"
#include "client/base_window_controller.h"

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

// What the shell needs of the main window's content controller.
class HomeViewController : public BaseViewController {
    Q_OBJECT
  public:
    using BaseViewController::BaseViewController;

    // The connection status its main view shows (vpn_status numbering).
    virtual int connectStatus() const = 0;
    // Writes back the DNS servers replaced while connected; nothing when none were.
    virtual void recoverDns() = 0;
    // Asks the system to stop the tunnel unless it is disconnecting or disconnected;
    // returns at once, the stop completes later (connectStatus then reads 1).
    virtual void stopVPNService() = 0;
    // Signs the user out: stops the tunnel first when it is up, then calls the
    // agent's Logout and switches the program to the login window.
    virtual void accountLogOut() = 0;
    // Shows the tunnel-quality panel while `hover` is true.
    virtual void setButtonHover(bool hover) = 0;
};

// What the shell needs of the main window's controller. The window resource is
// "HomeWindowController"; loading the window creates the content controller.
class HomeWindowController : public BaseWindowController {
    Q_OBJECT
  public:
    explicit HomeWindowController(AppDelegate& app, QObject* parent = nullptr)
        : BaseWindowController(app, QStringLiteral("HomeWindowController"), parent) {}

    // The content controller made when the window loaded (loads the window first).
    virtual HomeViewController* mainViewController() = 0;
};

// Makes a new main window controller for the application delegate.
using HomeWindowFactory = std::function<std::unique_ptr<HomeWindowController>(AppDelegate&)>;

}  // namespace mirel::client
