#pragma once

#include <functional>
#include <memory>

#include "client/base_window_controller.h"
#include "client/home_view_controller.h"

namespace mirel::client {

// The main window: frameless (the main view draws its own title bar with the
// window buttons), 720 by 480, with a HomeViewController as its content. The
// window resource is "HomeWindowController". Main thread only; owned by the
// application delegate.
class HomeWindowController : public BaseWindowController {
    Q_OBJECT
  public:
    struct Uses {
        QMenuBar& mainMenu;
        HomeViewController::Uses content;
    };

    explicit HomeWindowController(Uses uses, QObject* parent = nullptr);

    // The content controller made when the window loaded (loads the window first).
    virtual HomeViewController* mainViewController();

  protected:
    void windowDidLoad() override;
    // Escape that no dialog took closes the quality panel.
    void keyDown(QKeyEvent* event) override;
    // Makes the content controller; tests put their own in.
    virtual std::unique_ptr<HomeViewController> makeMainViewController();

    // What the content controller is made with.
    const HomeViewController::Uses contentUses_;

  private:
    HomeViewController* mainViewController_ = nullptr;
};

// Makes a new main window controller for the application delegate.
using HomeWindowFactory =
    std::function<std::unique_ptr<HomeWindowController>(HomeWindowController::Uses)>;

}  // namespace mirel::client
