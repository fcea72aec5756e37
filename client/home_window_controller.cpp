#include "client/home_window_controller.h"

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
    // No control starts with the keyboard focus (nor with its ring): the first
    // Tab brings it to the first one.
    window()->setFocus();
    // The lookup of the tunnel configuration; its outcome feeds the status observer.
    mainViewController_->loadFromPreferencesConfigVPN();
}

}  // namespace mirel::client
