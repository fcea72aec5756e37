// HomeViewController: the settings dialog, its tabs, the system page's switches
// and the language choice. The views hold no settings; everything read or
// written goes through the preference model here.
#include "client/bundle_new.h"
#include "client/home_view_controller.h"
#include "client/models/preference_model.h"
#include "client/widgets/localization.h"

namespace mirel::client {

namespace {
// These are the stored forms of the sound and desktop-tip switches. The switches read back as on
// only when the stored value equals kYes.
const QString kYes = QStringLiteral("YES");
const QString kNo = QStringLiteral("NO");
}  // namespace

// Runs after the main view exists and does nothing without it. It wires the close button, both
// tabs, the account links, the three system switches and the language selector. It then sets each
// switch from the stored preferences.
void HomeViewController::PerformLogicalTasksSetUpView() {
    HomeView* view = mainView();
    if (!view)
        return;
    SetUpView* dialog = view->setUpView();
    // The system tab starts as the selected one, so switchTab deselects it when the account tab is
    // first clicked.
    setUpView_selectBtn_ = dialog->setUp_system_Btn();
    connect(dialog->close_Btn(), &QAbstractButton::clicked, this, [this] { displaysetUpView(); });
    // Both tabs share one handler, and the page to show comes from the sender's btnTag.
    for (SwitchButton* tab : {dialog->setUp_account_Btn(), dialog->setUp_system_Btn()})
        connect(tab, &BaseButton::clicked, this,
                [this](BaseButton* sender) { displayswitchSetUpView(sender); });

    // The account page's links open the account dialogs.
    SetUpAccountView* account = dialog->setUp_account_view();
    connect(account->checkPhoneBtn(), &BaseButton::clicked, this,
            [this] { displaycheckInfoView(); });
    connect(account->changePasswordBtn(), &BaseButton::clicked, this,
            [this] { displaychangePasswordView(); });

    SetUpsystemView* page = dialog->setUp_system_view();
    // Each switch handler is given the switch itself and reads its state after the click.
    connect(page->autoStarUpBtn(), &QAbstractButton::clicked, this,
            [this, page] { setLoginItems(page->autoStarUpBtn()); });
    connect(page->soundTipsBtn(), &QAbstractButton::clicked, this,
            [this, page] { setSoundTip(page->soundTipsBtn()); });
    connect(page->deskTipsBtn(), &QAbstractButton::clicked, this,
            [this, page] { setDeskTips(page->deskTipsBtn()); });
    connect(page->languageBtn(), &BaseButton::clicked, this,
            [this] { displaychangeLanguageBtn(); });
    for (BaseButton* option : {page->enBtn(), page->zha_Btn()})
        connect(option, &BaseButton::clicked, this,
                [this](BaseButton* sender) { changeLanguageBtn(sender); });

    PreferenceModel& prefs = preferences_;
    // Switch state 1 means on and 0 means off, the only two values the setters act on.
    page->autoStarUpBtn()->setState(prefs.isStartUp() ? 1 : 0);
    page->soundTipsBtn()->setState(prefs.soundTips() == kYes ? 1 : 0);
    page->deskTipsBtn()->setState(prefs.deskTips() == kYes ? 1 : 0);
}

// selected is the caller's member, taken by reference. The old selection is toggled, then the
// sender is set on. If the sender is already selected, it is toggled off and immediately set back
// on, so it stays selected.
void HomeViewController::switchTab(BaseButton*& selected, BaseButton* sender, SetUpView* dialog) {
    if (selected)
        selected->setSelected(!selected->selected());
    sender->setSelected(true);
    selected = sender;
    dialog->setViewIndex(sender->btnTag());
}

void HomeViewController::displayswitchSetUpView(BaseButton* sender) {
    switchTab(setUpView_selectBtn_, sender, mainView()->setUpView());
}

void HomeViewController::displaychangeLanguageBtn() {
    SetUpsystemView* page = mainView()->setUpView()->setUp_system_view();
    // Whether the Chinese option is visible stands for whether the selector is open: an open
    // selector closes, and a closed one shows both options.
    if (!page->zha_Btn()->isHidden()) {
        page->closeOptions();
        return;
    }
    for (BaseButton* option : {page->zha_Btn(), page->enBtn()}) option->show();
}

void HomeViewController::changeLanguageBtn(BaseButton* sender) {
    // The comparison uses the localized "English", so it works in either interface language. Any
    // other option means zh-Hans.
    const bool english = sender->defaultTitle() == localizedString(QStringLiteral("English"));
    changeLanguage(english ? QStringLiteral("en") : QStringLiteral("zh-Hans"));
}

void HomeViewController::changeLanguage(const QString& code) {
    PreferenceModel& prefs = preferences_;
    // Choosing the current language reloads nothing.
    if (code == prefs.language())
        return;
    prefs.setLanguage(code);
    SetUpsystemView* page = mainView()->setUpView()->setUp_system_view();
    // The selector index is 1 for zh-Hans and 0 for anything else.
    page->setCurrentLanguage(code == QStringLiteral("zh-Hans") ? 1 : 0);
    // The bundle takes the language back from the preferences after they are written.
    bundle_.setLanguages(prefs.language());
    // The dialog stays open in the new language, the keyboard on the selector.
    page->closeOptions();
    changceLanguagesReview();
}

// Any state other than 0 or 1 leaves the start-up preference unchanged.
void HomeViewController::setLoginItems(SetUpSwitch* sender) {
    switch (sender->state()) {
        case 0:
            preferences_.setIsStartUp(false);
            break;
        case 1:
            preferences_.setIsStartUp(true);
            break;
        default:
            break;
    }
}

// Only states 0 and 1 write the preference: 1 stores kYes and 0 stores kNo.
void HomeViewController::setSoundTip(SetUpSwitch* sender) {
    if (sender->state() == 0 || sender->state() == 1)
        preferences_.setSoundTips(sender->state() == 1 ? kYes : kNo);
}

void HomeViewController::setDeskTips(SetUpSwitch* sender) {
    if (sender->state() == 0 || sender->state() == 1)
        preferences_.setDeskTips(sender->state() == 1 ? kYes : kNo);
}

}  // namespace mirel::client
