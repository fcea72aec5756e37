#include "client/home_window_controller.h"

#include <QKeyEvent>

#include "client/views/home_view.h"

namespace mirel::client {

HomeWindowController::HomeWindowController(Uses uses, QObject* parent)
    : BaseWindowController(uses.mainMenu, QStringLiteral("HomeWindowController"), parent),
      contentUses_(std::move(uses.content)) {}

HomeViewController* HomeWindowController::mainViewController() {
    window();
    return mainViewController_;
}

std::unique_ptr<HomeViewController> HomeWindowController::makeMainViewController() {
    return std::make_unique<HomeViewController>(contentUses_);
}

void HomeWindowController::windowDidLoad() {
    BaseWindowController::windowDidLoad();
    // The main view draws its own title bar with the close and minimise buttons.
    window()->setWindowFlag(Qt::FramelessWindowHint, true);
    window()->setFixedSize(HomeView::kWidth, HomeView::kHeight);
    auto controller = makeMainViewController();
    mainViewController_ = controller.get();
    setContentViewController(std::move(controller));
    // The keyboard starts on Connect; its ring shows once a key is pressed.
    mainViewController_->mainView()->link_Btn()->setFocus(Qt::OtherFocusReason);
    // The lookup of the tunnel configuration; its outcome feeds the status observer.
    mainViewController_->loadFromPreferencesConfigVPN();
}

void HomeWindowController::keyDown(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && mainViewController()->closeWifiInfoView()) {
        event->accept();
        return;
    }
    BaseWindowController::keyDown(event);
}

}  // namespace mirel::client
