/*
 * Builds and drives the main window's content view. The view is created on first use, and
 * viewDidLoad wires every button and dialog once before it fills the account, settings and help
 * panels. Each time the window appears, the controller registers itself for all agent results and
 * hides every panel. The panel toggles share flipHidden, and the three tip boxes share a single
 * container that shows one box at a time.
 */
#include "client/home_view_controller.h"

#include <QApplication>
#include <QDebug>

#include "client/models/preference_model.h"

namespace mirel::client {

namespace {
// isHidden reads the widget's own hidden flag, not whether an ancestor is hidden, so the toggle
// behaves the same while the window itself is not shown.
void flipHidden(QWidget* panel) {
    panel->setVisible(panel->isHidden());
}
}  // namespace

HomeViewController::HomeViewController(Uses uses, QObject* parent)
    : BaseViewController(uses.base, parent),
      windows_(uses.windows),
      credentials_(uses.credentials),
      secrets_(uses.secrets),
      notifier_(uses.notifier),
      shell_(uses.shell),
      panes_(std::move(uses.panes)),
      control_(uses.control) {
    // Single-shot: each scheduling leads to at most one reLoginCheck. The timer is a member, so it
    // stops together with the controller.
    reLoginTimer_.setSingleShot(true);
    connect(&reLoginTimer_, &QTimer::timeout, this, [this] { reLoginCheck(); });
}

HomeViewController::~HomeViewController() {
    // The connection outlives this window: it must not call a controller that is gone.
    if (control_)
        control_->connection.setObserver(nullptr);
}

HomeView* HomeViewController::mainView() {
    return qobject_cast<HomeView*>(view());
}

QWidget* HomeViewController::loadView() {
    return new HomeView;
}

// The wiring needs the loaded view, so it runs first. The panels are then set up before the
// account data is copied in. The connection state starts from a stopped-by-user report.
void HomeViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    wirePanels();
    wireAccountDialogs();
    wireConnection();
    PerformLogicalTasksSetUpView();
    PerformLogicalTasksHalpView();
    requstUseInfoData();
    state_.processStatusReported(ConnectionState::kStoppedByUser);
}

void HomeViewController::viewWillAppear() {
    BaseViewController::viewWillAppear();
    // This one object receives every result of the agent from now on.
    registerForAllResults();
    recoverAllView();
    // A login again still running keeps its overlay.
    if (state_.flags().loginAgain)
        mainView()->reLoginLoadingView()->show();
}

int HomeViewController::connectStatus() const {
    // mainView is non-const and would load the view. The isViewLoaded check keeps this const query
    // from creating it, and an unloaded view reads as NoConfiguration.
    const auto* view = isViewLoaded() ? const_cast<HomeViewController*>(this)->mainView() : nullptr;
    return view ? static_cast<int>(view->connectStatus()) : vpn_status::NoConfiguration;
}

void HomeViewController::setButtonHover(bool hover) {
    if (HomeView* view = mainView())
        view->wifiInfoView()->setVisible(hover);
}

void HomeViewController::requstUseInfoData() {
    userInfoModel_.userName = preferences_.account();
    HomeView* view = mainView();
    if (!view)
        return;
    view->setUserInfoModel(userInfoModel_);
    view->setUpView()->setUp_account_view()->setUserName(userInfoModel_.userName);
    view->setUpView()->setUp_account_view()->setInstanceId(
        QString::fromStdString(credentials_.instanceId()));
    // Index 0 is English. Any other stored language, an empty one included, selects index 1.
    view->setUpView()->setUp_system_view()->setCurrentLanguage(
        preferences_.language() == QStringLiteral("en") ? 0 : 1);
}

void HomeViewController::recoverAllView() {
    HomeView* view = mainView();
    if (!view)
        return;
    // hide() on a panel that is already hidden changes nothing, so repeating this on every
    // appearance leaves closed panels as they were.
    for (QWidget* panel : std::initializer_list<QWidget*>{
             view->account_label_View(), view->setUpView(), view->halpView(),
             view->link_errorlog_View(), view->checkInfoMessageView(), view->accont_signOut_view(),
             view->link_error_Btn_bgView(), view->versionsTipsView(),
             view->retrievePasswordInfoView(), view->checkInfoView(), view->changePasswordView(),
             view->checkPhoneNumberView(), view->pushLoginView(), view->reLoginLoadingView()})
        panel->hide();
}

void HomeViewController::wirePanels() {
    HomeView* view = mainView();
    if (!view)
        return;
    HomeTitleBarView* bar = view->titleBarView();
    connect(bar->wifiBtn(), &BaseStateButton::clicked, this, [this] { displayWifiInfoView(); });
    connect(bar->wifiBtn(), &BaseStateButton::hoverChanged, this,
            [this](bool hover) { setButtonHover(hover); });
    // Opened from the keyboard, the panel goes when the focus leaves its button.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* before, QWidget*) {
        HomeView* shown = mainView();
        if (shown && before == shown->titleBarView()->wifiBtn())
            shown->wifiInfoView()->hide();
    });
    connect(bar->personalAvatarBtn(), &BaseStateButton::clicked, this,
            [this] { displayAccountView(); });
    connect(bar->setUpBtn(), &BaseStateButton::clicked, this, [this] { displaysetUpView(); });
    connect(bar->problemBtn(), &BaseStateButton::clicked, this, [this] { displayhalpView(); });
    connect(view->account_signOut_Btn(), &BaseButton::clicked, this,
            [this] { displaysignOutView(); });
    TipBoxView* logout = view->logoutTipBoxView();
    connect(logout->cancelButton(), &BaseButton::clicked, this, [this] { displaysignOutView(); });
    connect(logout->closeButton(), &BaseStateButton::clicked, this,
            [this] { displaysignOutView(); });
    connect(logout->confirmButton(), &BaseButton::clicked, this, [this] { accountLogOut(); });
    connect(view->systemExtensionTipBoxView()->closeButton(), &BaseStateButton::clicked, this,
            [this] { displaySystemExtensionTipView(); });
    connect(view->directoryTipBoxView()->closeButton(), &BaseStateButton::clicked, this,
            [this] { displayDirectoryTipView(); });
    connect(view->reLoginLoadingView()->goBackBtn(), &BaseButton::clicked, this,
            [this] { accountLogOut(); });
    connect(view->reLoginLoadingView()->closeBnt(), &BaseStateButton::clicked, this,
            [this] { accountLogOut(); });
    // Escape on the overlay asks first: a key pressed in passing must not end
    // the session that is being restored.
    view->reLoginKeys()->setEscapeAction([this] { askSignOutDuringLoginAgain(); });
}

void HomeViewController::askSignOutDuringLoginAgain() {
    QWidget* question = mainView()->accont_signOut_view();
    // The container flips, so a second Escape while the question is shown would close it.
    // Returning early keeps the question open.
    if (!question->isHidden())
        return;
    displaysignOutView();
    // Above the overlay, which covers the whole window.
    question->raise();
}

void HomeViewController::displayWifiInfoView() {
    flipHidden(mainView()->wifiInfoView());
}
// Returns true only when it hid the panel, which lets the caller tell whether Escape was used
// here.
bool HomeViewController::closeWifiInfoView() {
    QWidget* panel = mainView()->wifiInfoView();
    if (panel->isHidden())
        return false;
    panel->hide();
    return true;
}
void HomeViewController::displayAccountView() {
    flipHidden(mainView()->account_label_View());
}
void HomeViewController::displaysignOutView() {
    // The confirmation takes the window: the menu it came from closes rather
    // than stand out above the dimming, and the keyboard comes back to the
    // avatar that opened the menu once the box closes.
    HomeView* view = mainView();
    // Focus moves before the hide, because hiding the menu while it holds focus lets Qt choose the
    // next focused widget by itself.
    if (view->account_label_View()->isAncestorOf(QApplication::focusWidget()))
        view->titleBarView()->personalAvatarBtn()->setFocus(Qt::OtherFocusReason);
    view->account_label_View()->hide();
    displayTipBox(0);
}
void HomeViewController::displaySystemExtensionTipView() {
    displayTipBox(1);
}
void HomeViewController::displayDirectoryTipView() {
    displayTipBox(2);
}
void HomeViewController::displaysetUpView() {
    flipHidden(mainView()->setUpView());
}
void HomeViewController::displayhalpView() {
    flipHidden(mainView()->halpView());
}

// The box is selected first and the container is flipped afterwards. So if another box is already
// open, calling this closes the container, with `which` selected for the next opening.
void HomeViewController::displayTipBox(int which) {
    HomeView* view = mainView();
    view->setCurrentTipBox(which);
    flipHidden(view->accont_signOut_view());
}

}  // namespace mirel::client
