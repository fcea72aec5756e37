// The keyboard in both windows on the shell's fakes: each window starts on its
// first control (no ring until a key is used) and tabs in reading order with
// the window's own buttons last, Return does what the login button would do,
// every overlay takes the focus when it opens and gives it
// back when it closes, a covered control draws no ring, one ring is the only
// focus cue of a control, and the popups' buttons stand in one order. Also the
// small looks the keyboard work met: the agreement warning, the result popup's
// title beside its icon, the quality figures after a disconnect, the help
// dialog without a QR picture, the language list's highlight, the settings'
// language selector, the sign-out box and the quit question while connected.
#include <QtTest>

#include <QMessageBox>
#include <functional>

#include "client/bundle_new.h"
#include "client/home_view_controller.h"
#include "client/views/home_view.h"
#include "client/widgets/focus_ring.h"
#include "client/widgets/ui_style.h"
#include "tests/client/fakes.h"
#include "tests/client/home_fixture.h"
#include "tests/client/login_fixture.h"
#include "tests/client/screenshot.h"

using namespace mirel;
using namespace mirel::testing;
using client::BaseButton;
using client::FocusRing;
using client::localizedString;

namespace {

bool nearAccent(const QColor& seen) {
    const QColor accent = client::style::kAccent;
    return std::abs(seen.red() - accent.red()) < 40 &&
           std::abs(seen.green() - accent.green()) < 40 &&
           std::abs(seen.blue() - accent.blue()) < 40;
}

// The main window on fakes, active, with its ring.
struct ActiveHome : Home {
    // In the program's language `language` (its setting).
    explicit ActiveHome(const QString& language = QStringLiteral("zh-Hans"))
        : Home([&](Home& home) { home.h.settings->setValue("Language", language); }) {
        window = h.delegate->homeWindow()->window();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window))
            QTest::qFail("the main window did not become active", __FILE__, __LINE__);
        ring = window->findChild<FocusRing*>();
    }
    // Tabs until `target` has the focus, at least once, so the keyboard is in
    // use (at most 40 presses).
    bool tabTo(QWidget* target) {
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window,
                            Qt::Key_Tab);
            if (QApplication::focusWidget() == target)
                return true;
        }
        return false;
    }
    QWidget* window = nullptr;
    FocusRing* ring = nullptr;
};

// A column "language" with a row for each of the program's languages.
void bothLanguages() {
    QTest::addColumn<QString>("language");
    QTest::newRow("zh-Hans") << "zh-Hans";
    QTest::newRow("en") << "en";
}

// Pixels that differ between two grabs of one size, outside `allowed`.
QList<QPoint> changedOutside(const QImage& a, const QImage& b, const QRegion& allowed) {
    QList<QPoint> changed;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y) && !allowed.contains(QPoint(x, y)))
                changed << QPoint(x, y);
    return changed;
}

// Vertical centre of the dark pixels of `image` inside `box`, or -1.
qreal inkCentre(const QImage& image, const QRect& box) {
    int top = -1, bottom = -1;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (qGray(image.pixel(x, y)) < 140) {
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
    return top < 0 ? -1 : (top + bottom) / 2.0;
}

}  // namespace

class WindowKeyboardTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();

    void mainWindowOpensOnConnect();
    void loginWindowOpensInTheFirstEmptyField_data();
    void loginWindowOpensInTheFirstEmptyField();
    void returnDoesWhatTheLoginButtonWouldDo();
    void overlaysTakeTheKeyboard_data();
    void overlaysTakeTheKeyboard();
    void reLoginOverlayComesAboveOpenDialogs();
    void escapeOverTheReLoginOverlayKeepsTheSession_data();
    void escapeOverTheReLoginOverlayKeepsTheSession();
    void accountMenuIsNextAfterItsButton();
    void oneRingIsTheOnlyFocusCue_data();
    void oneRingIsTheOnlyFocusCue();
    void twoButtonsStandInOneOrder();
    void quitPopupFromTheKeyboard();
    void agreementWarningGoesWhenTicked();
    void agreementLinkAndWarningNameOneDocument_data();
    void agreementLinkAndWarningNameOneDocument();
    void resultTitleIsLevelWithItsIcon_data();
    void resultTitleIsLevelWithItsIcon();
    void qualityFiguresLoseTheirWarningOnDisconnect();
    void helpFeedbackWithoutPictureSaysNothingOfScanning_data();
    void helpFeedbackWithoutPictureSaysNothingOfScanning();
    void signOutFromTheAccountMenuAndBack_data();
    void signOutFromTheAccountMenuAndBack();
    void quitWhileConnectedSaysTheConnectionEnds_data();
    void quitWhileConnectedSaysTheConnectionEnds();
    void settingsLanguageSelectorByKeyboard_data();
    void settingsLanguageSelectorByKeyboard();
    void qualityPanelClosesWithEscapeAndWhenFocusLeaves();
    void languageListHighlightsInTheAccent();
    void aboutBoxIsDressedAsThePopups_data();
    void aboutBoxIsDressedAsThePopups();

  private:
    void language(const QString& code) {
        bundle_->setLanguages(code);
        QCoreApplication::processEvents();
    }

    // The language of the views made without a program around them.
    std::unique_ptr<client::BundleNew> bundle_;
};

void WindowKeyboardTest::initTestCase() {
    bundle_ = std::make_unique<client::BundleNew>(QStringLiteral("zh-Hans"));
}

void WindowKeyboardTest::init() {
    language(QStringLiteral("zh-Hans"));
}

void WindowKeyboardTest::mainWindowOpensOnConnect() {
    ActiveHome t;
    QVERIFY(t.ring);
    client::HomeTitleBarView* bar = t.view->titleBarView();
    // Connect has the focus, handed over: no ring until a key is used.
    QCOMPARE(QApplication::focusWidget(), t.view->link_Btn());
    QVERIFY(t.ring->ringRect().isEmpty());
    saveScreenshot(*t.window, QStringLiteral("keyboard_main_opened"));
    // Tab walks the content, then the title bar, the window's own buttons last.
    const QList<QWidget*> order{t.view->link_do_Btn(), bar->wifiBtn(),           bar->problemBtn(),
                                bar->setUpBtn(),       bar->personalAvatarBtn(), bar->minBtn(),
                                bar->closeBtn(),       t.view->link_Btn()};
    for (QWidget* expected : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected);
        QCOMPARE(t.ring->target(), expected);
        QVERIFY(!t.ring->ringRect().isEmpty());
    }
    // Return on Connect does what its click does: the tunnel parameters load.
    QCOMPARE(t.h.agent.loadRequests, 0);
    QTest::keyClick(t.view->link_Btn(), Qt::Key_Return);
    QCOMPARE(t.h.agent.loadRequests, 1);
}

void WindowKeyboardTest::loginWindowOpensInTheFirstEmptyField_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("instance");
    QTest::addColumn<QString>("password");  // remembered
    QTest::addColumn<QString>("first");     // account, password, instance or button
    QTest::newRow("nothing remembered") << ""
                                        << ""
                                        << ""
                                        << "account";
    QTest::newRow("account remembered") << "alice"
                                        << "box-7"
                                        << ""
                                        << "password";
    QTest::newRow("instance missing") << "alice"
                                      << ""
                                      << "pw"
                                      << "instance";
    QTest::newRow("everything remembered") << "alice"
                                           << "box-7"
                                           << "pw"
                                           << "button";
}

void WindowKeyboardTest::loginWindowOpensInTheFirstEmptyField() {
    QFETCH(QString, account);
    QFETCH(QString, instance);
    QFETCH(QString, password);
    QFETCH(QString, first);
    const QString service = QStringLiteral("com.example.velmora");
    LoginFixture f([&](ShellHarness& h) {
        h.settings->setValue("account", account);
        h.settings->setValue("companyCode", instance);
        if (!password.isEmpty()) {
            h.settings->setValue("RememberPassword", "YES");
            h.secrets->items[{service, account}] = password;
        }
    });
    QWidget* window = f.h.delegate->loginWindow()->window();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    client::LoginView* v = f.view;
    QLineEdit* field = first == "account"    ? v->accountTextView()->textField()
                       : first == "password" ? v->passwordTextView()->textField()
                       : first == "instance" ? v->companyCodeTextView()->textField()
                                             : nullptr;
    QWidget* expected = field ? static_cast<QWidget*>(field) : v->loginBtn();
    QCOMPARE(QApplication::focusWidget(), expected);
    saveScreenshot(*window, QStringLiteral("keyboard_login_opened_%1").arg(first));
    if (!field)
        return;
    // What is typed right away lands there.
    for (const char key : {'t', 'y', 'p', 'e', 'd'}) QTest::keyClick(window->windowHandle(), key);
    QCOMPARE(field->text(), QStringLiteral("typed"));
}

void WindowKeyboardTest::returnDoesWhatTheLoginButtonWouldDo() {
    LoginFixture f;
    QWidget* window = f.h.delegate->loginWindow()->window();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    client::LoginView* v = f.view;
    QLineEdit* password = v->passwordTextView()->textField();
    f.fill("alice", "wrong", "box-7");
    // Refused: the fields are marked and the button greys until an edit.
    f.controller->handleLogin(reply(403));
    QCOMPARE(f.buttonStyle(), int(client::LoadingButton::Disabled));
    QTest::keyClick(password, Qt::Key_Return);
    QTest::keyClick(window, Qt::Key_Return);
    QCOMPARE(f.h.agent.loginCalls.size(), std::size_t(0));
    // An edit gives the button back, and Return signs in as its click would.
    password->setFocus(Qt::TabFocusReason);
    QTest::keyClick(password, Qt::Key_X);
    QCOMPARE(f.buttonStyle(), int(client::LoadingButton::Enabled));
    QTest::keyClick(password, Qt::Key_Return);
    QCOMPARE(f.h.agent.loginCalls.size(), std::size_t(1));
    // Waiting for the answer: Return starts nothing more.
    QTest::keyClick(password, Qt::Key_Return);
    QCOMPARE(f.h.agent.loginCalls.size(), std::size_t(1));
}

void WindowKeyboardTest::overlaysTakeTheKeyboard_data() {
    QTest::addColumn<QString>("overlay");
    QTest::newRow("re-login") << "re-login";
    QTest::newRow("sign-out") << "sign-out";
    QTest::newRow("helper tip") << "helper tip";
}

void WindowKeyboardTest::overlaysTakeTheKeyboard() {
    QFETCH(QString, overlay);
    ActiveHome t;
    const bool reLogin = overlay == "re-login", helperTip = overlay == "helper tip";
    client::ReLoginLoadingView* again = t.view->reLoginLoadingView();
    client::TipBoxView* signOut = t.view->logoutTipBoxView();
    client::TipBoxView* helper = t.view->systemExtensionTipBoxView();
    QWidget* shown = reLogin ? static_cast<QWidget*>(again) : t.view->accont_signOut_view();
    QWidget* first = reLogin     ? static_cast<QWidget*>(again->goBackBtn())
                     : helperTip ? static_cast<QWidget*>(helper->closeButton())
                                 : signOut->confirmButton();
    QList<QWidget*> inside =
        reLogin     ? QList<QWidget*>{again->goBackBtn(), again->closeBnt()}
        : helperTip ? QList<QWidget*>{helper->closeButton()}
                    : QList<QWidget*>{signOut->cancelButton(), signOut->confirmButton(),
                                      signOut->closeButton()};
    QWidget* underneath = t.view->link_Btn();
    QVERIFY(t.tabTo(underneath));

    if (reLogin)
        t.home->handleNotification(reply(1));
    else if (helperTip)
        t.home->displaySystemExtensionTipView();
    else
        t.home->displaysignOutView();
    QVERIFY(shown->isVisible());
    QCOMPARE(QApplication::focusWidget(), first);
    // The keyboard was in use: the ring is on the overlay's control.
    QCOMPARE(t.ring->target(), first);
    QVERIFY(!t.ring->ringRect().isEmpty());
    saveScreenshot(*t.window, QStringLiteral("keyboard_%1_opened").arg(overlay));

    // Tab and Shift+Tab stay inside and reach every control there.
    QSet<QWidget*> reached;
    for (int i = 0; i < 2 * int(inside.size()); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab,
                        i % 2 && i > int(inside.size()) ? Qt::ShiftModifier : Qt::NoModifier);
        reached.insert(QApplication::focusWidget());
    }
    QCOMPARE(reached, QSet<QWidget*>(inside.begin(), inside.end()));

    // A covered control draws no ring, even holding the focus.
    underneath->setFocus(Qt::TabFocusReason);
    QCOMPARE(t.ring->target(), underneath);
    QVERIFY(t.ring->ringRect().isEmpty());
    const QRect frame(underneath->mapTo(t.window, QPoint(0, 0)), underneath->size());
    const QImage covered = t.window->grab().toImage();
    for (int y = frame.top() - 3; y <= frame.bottom() + 3; ++y)
        QVERIFY(!nearAccent(covered.pixel(frame.left() - 2, y)));
    first->setFocus(Qt::TabFocusReason);

    if (reLogin) {
        // Return on Cancel signs out, as its click does.
        QTest::keyClick(first, Qt::Key_Return);
        QCOMPARE(t.h.agent.logouts, 1);
        return;
    }
    // Escape closes the box and the focus goes back where it was.
    QTest::keyClick(first, Qt::Key_Escape);
    QVERIFY(shown->isHidden());
    QCOMPARE(QApplication::focusWidget(), underneath);
    QCOMPARE(t.ring->target(), underneath);
    QVERIFY(!t.ring->ringRect().isEmpty());
    if (helperTip)
        return;
    // Opened again, Return on OK signs out.
    t.home->displaysignOutView();
    QCOMPARE(QApplication::focusWidget(), first);
    QTest::keyClick(first, Qt::Key_Return);
    QCOMPARE(t.h.agent.logouts, 1);
}

void WindowKeyboardTest::reLoginOverlayComesAboveOpenDialogs() {
    ActiveHome t;
    QWidget* opener = t.view->titleBarView()->setUpBtn();
    QVERIFY(t.tabTo(opener));
    QTest::keyClick(opener, Qt::Key_Space);
    QVERIFY(t.view->setUpView()->isVisible());
    t.home->handleNotification(reply(1));
    client::ReLoginLoadingView* again = t.view->reLoginLoadingView();
    QVERIFY(again->isVisible());
    QCOMPARE(QApplication::focusWidget(), again->goBackBtn());
    QVERIFY(!t.ring->ringRect().isEmpty());
    QVERIFY(!t.view->keyboardAccess()->isCovered(again->goBackBtn()));
    QTest::keyClick(again->goBackBtn(), Qt::Key_Return);
    QCOMPARE(t.h.agent.logouts, 1);
}

void WindowKeyboardTest::escapeOverTheReLoginOverlayKeepsTheSession_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("cancel");
    QTest::newRow("zh-Hans") << "zh-Hans" << QStringLiteral("取消");
    QTest::newRow("en") << "en" << QStringLiteral("Cancel");
}

// Escape over the "signing in again" overlay asks whether to sign out with the
// keyboard on the choice that keeps the session, so a second key pressed in
// passing (Return, Space, Escape) never signs out; signing out stays one Tab away.
void WindowKeyboardTest::escapeOverTheReLoginOverlayKeepsTheSession() {
    QFETCH(QString, language);
    QFETCH(QString, cancel);
    this->language(language);
    ActiveHome t(language);
    t.home->handleNotification(reply(1));
    client::ReLoginLoadingView* again = t.view->reLoginLoadingView();
    client::TipBoxView* box = t.view->logoutTipBoxView();
    QWidget* question = t.view->accont_signOut_view();
    QVERIFY(again->isVisible());
    QCOMPARE(QApplication::focusWidget(), again->goBackBtn());

    for (const Qt::Key second : {Qt::Key_Return, Qt::Key_Space, Qt::Key_Escape}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(question->isVisible());
        QCOMPARE(QApplication::focusWidget(), box->cancelButton());
        QCOMPARE(t.ring->target(), box->cancelButton());
        QTest::keyClick(QApplication::focusWidget(), second);
        QVERIFY2(question->isHidden(), qPrintable(QKeySequence(second).toString()));
        QVERIFY(again->isVisible());
        QCOMPARE(QApplication::focusWidget(), again->goBackBtn());
        QCOMPARE(t.h.agent.logouts, 0);
    }
    // The safe choice says what it does, and its title fits.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(box->cancelButton()->defaultTitle(), cancel);
    QVERIFY(QFontMetrics(client::style::systemFont(12)).horizontalAdvance(cancel) + 8 <=
            box->cancelButton()->width());
    saveScreenshot(*t.window, QStringLiteral("keyboard_re_login_escape_%1").arg(language));
    // Signing out is still the user's to choose, from the keyboard.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), box->confirmButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(t.h.agent.logouts, 1);
}

void WindowKeyboardTest::accountMenuIsNextAfterItsButton() {
    ActiveHome t;
    QWidget* avatar = t.view->titleBarView()->personalAvatarBtn();
    QVERIFY(t.tabTo(avatar));
    QTest::keyClick(avatar, Qt::Key_Space);
    QVERIFY(t.view->account_label_View()->isVisible());
    QTest::keyClick(avatar, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), t.view->account_signOut_Btn());
    QCOMPARE(t.ring->target(), t.view->account_signOut_Btn());
    // Closed again, the menu is out of the way.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), avatar);
    QTest::keyClick(avatar, Qt::Key_Space);
    QVERIFY(t.view->account_label_View()->isHidden());
    QTest::keyClick(avatar, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), t.view->titleBarView()->minBtn());
}

void WindowKeyboardTest::oneRingIsTheOnlyFocusCue_data() {
    QTest::addColumn<QString>("control");
    for (const char* name : {"login close", "language button", "language list", "agreement link",
                             "main close", "sign-out link", "settings tab"})
        QTest::newRow(name) << name;
}

// With the focus on a control, only the ring's band differs from the same
// window without a focused control: no second ring, no frame of the control's own.
void WindowKeyboardTest::oneRingIsTheOnlyFocusCue() {
    QFETCH(QString, control);
    std::unique_ptr<LoginFixture> login;
    std::unique_ptr<ActiveHome> home;
    QWidget* window = nullptr;
    QWidget* focused = nullptr;
    if (control.startsWith("login") || control.startsWith("language") ||
        control.startsWith("agreement")) {
        login = std::make_unique<LoginFixture>();
        window = login->h.delegate->loginWindow()->window();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        client::LoginView* v = login->view;
        if (control == "language list") {
            QTest::mouseClick(v->languageSelectBtn(), Qt::LeftButton);
            QVERIFY(v->languageSelectBgview()->isVisible());
        }
        focused = control == "login close"       ? static_cast<QWidget*>(v->closeBtn())
                  : control == "language button" ? static_cast<QWidget*>(v->languageSelectBtn())
                  : control == "language list"   ? static_cast<QWidget*>(v->tableView())
                                                 : v->readAgreementBtn();
    } else {
        home = std::make_unique<ActiveHome>();
        window = home->window;
        if (control == "sign-out link")
            home->home->displayAccountView();
        if (control == "settings tab")
            home->home->displaysetUpView();
        focused =
            control == "main close" ? static_cast<QWidget*>(home->view->titleBarView()->closeBtn())
            : control == "sign-out link" ? static_cast<QWidget*>(home->view->account_signOut_Btn())
                                         : home->view->setUpView()->setUp_account_Btn();
    }
    auto* ring = window->findChild<FocusRing*>();
    QVERIFY(ring);
    window->setFocus();
    QTest::qWait(5);
    const QImage without = window->grab().toImage();
    QTest::keyClick(window, Qt::Key_Shift);  // the keyboard is in use
    focused->setFocus(Qt::TabFocusReason);
    QCOMPARE(ring->target() != nullptr, true);
    const QRect outer = ring->ringRect();
    QVERIFY(!outer.isEmpty());
    QTest::qWait(5);
    const QImage with = window->grab().toImage();
    const int band = FocusRing::kWidth + 1;
    QRegion ringBand =
        QRegion(outer.adjusted(-1, -1, 1, 1)) - QRegion(outer.adjusted(band, band, -band, -band));
    // The rounded corners' smoothing reaches a little further in.
    const QSize corner(8, 8);
    for (const QPoint& at :
         {outer.topLeft(), QPoint(outer.right() - 7, outer.top()),
          QPoint(outer.left(), outer.bottom() - 7), QPoint(outer.right() - 7, outer.bottom() - 7)})
        ringBand += QRect(at, corner);
    const QList<QPoint> stray = changedOutside(without, with, ringBand);
    if (!stray.isEmpty())
        saveScreenshot(*window, QStringLiteral("keyboard_stray_cue_%1").arg(control));
    QVERIFY2(stray.isEmpty(), qPrintable(QStringLiteral("%1 pixels changed outside the ring, "
                                                        "first at %2,%3")
                                             .arg(stray.size())
                                             .arg(stray.isEmpty() ? 0 : stray.first().x())
                                             .arg(stray.isEmpty() ? 0 : stray.first().y())));
    // And the ring is there, in the accent colour.
    bool accent = false;
    for (int y = outer.top(); y <= outer.bottom() && !accent; ++y)
        accent = nearAccent(with.pixel(outer.left() + 1, y));
    QVERIFY(accent);
}

void WindowKeyboardTest::twoButtonsStandInOneOrder() {
    // Cancel on the left, the confirming button on the right: the quit popup of
    // both windows and the sign-out box alike; a lone button on the right.
    Home t;
    client::PushLoginView* quit = t.view->pushLoginView();
    quit->setTipsTypeStatus(1);
    QVERIFY(quit->cancelBtn()->x() < quit->goBackBtn()->x());
    QCOMPARE(quit->goBackBtn()->geometry(), QRect(168, 118, 68, 32));
    client::TipBoxView* signOut = t.view->logoutTipBoxView();
    QVERIFY(signOut->cancelButton()->x() < signOut->confirmButton()->x());
    quit->setTipsTypeStatus(0);
    QCOMPARE(quit->cancelBtn()->geometry(), QRect(168, 118, 68, 32));
    quit->setTipsTypeStatus(1);
    QCOMPARE(quit->cancelBtn()->geometry(), QRect(92, 118, 68, 32));
    client::VersionsTipsView* version = t.view->versionsTipsView();
    version->setVersionStatus(1);
    QCOMPARE(version->cancelBtn()->geometry(), QRect(168, 118, 68, 32));
    version->setVersionStatus(0);
    QVERIFY(version->cancelBtn()->x() < version->goBackBtn()->x());

    LoginFixture f;
    client::PushLoginView* loginQuit = f.view->pushLoginView();
    f.controller->closeApp();
    QVERIFY(loginQuit->isVisible());
    QVERIFY(loginQuit->cancelBtn()->x() < loginQuit->goBackBtn()->x());
    // Opening it hands the focus to the confirming button, as before.
    QCOMPARE(QApplication::focusWidget(), loginQuit->goBackBtn());
    saveScreenshot(*f.view, QStringLiteral("keyboard_quit_popup"));
}

void WindowKeyboardTest::quitPopupFromTheKeyboard() {
    LoginFixture f;
    QWidget* window = f.h.delegate->loginWindow()->window();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    auto* ring = window->findChild<FocusRing*>();
    client::PushLoginView* quit = f.view->pushLoginView();
    // The window's own buttons come last: Shift+Tab from the first field.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), f.view->closeBtn());
    QTest::keyClick(f.view->closeBtn(), Qt::Key_Space);
    QVERIFY(quit->isVisible());
    QCOMPARE(QApplication::focusWidget(), quit->goBackBtn());
    QCOMPARE(ring->target(), quit->goBackBtn());
    QVERIFY(!ring->ringRect().isEmpty());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), quit->cancelBtn());
    QCOMPARE(ring->target(), quit->cancelBtn());
    QVERIFY(!ring->ringRect().isEmpty());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(quit->isHidden());
    QCOMPARE(QApplication::focusWidget(), f.view->closeBtn());
    QCOMPARE(f.h.quits, 0);
}

void WindowKeyboardTest::agreementWarningGoesWhenTicked() {
    LoginFixture f([](ShellHarness& h) { h.settings->setValue("isSelectAgreement", "NO"); });
    QWidget* window = f.h.delegate->loginWindow()->window();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Return);
    QTRY_COMPARE(f.warning(), localizedString(QStringLiteral("未同意用户协议")));
    // Ticked from the keyboard, then Return with the fields still empty.
    QAbstractButton* box = f.view->agreementCheckBox()->button();
    box->setFocus(Qt::TabFocusReason);
    QTest::keyClick(box, Qt::Key_Space);
    QVERIFY(box->isChecked());
    QTRY_COMPARE(f.warning(), QString());
    QTest::keyClick(window, Qt::Key_Return);
    QTest::qWait(10);
    QCOMPARE(f.warning(), QString());
    QVERIFY(f.view->accountTextView()->ishighlighted());
    // Unticking does not bring a warning back by itself.
    QTest::keyClick(box, Qt::Key_Space);
    QTest::qWait(10);
    QCOMPARE(f.warning(), QString());
}

void WindowKeyboardTest::agreementLinkAndWarningNameOneDocument_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("document");
    QTest::newRow("zh-Hans") << "zh-Hans" << QStringLiteral("用户协议");
    QTest::newRow("en") << "en" << QStringLiteral("user agreement");
}

void WindowKeyboardTest::agreementLinkAndWarningNameOneDocument() {
    QFETCH(QString, language);
    QFETCH(QString, document);
    this->language(language);
    QVERIFY(localizedString(QStringLiteral("请阅读并同意隐私协议")).contains(document));
    QVERIFY(localizedString(QStringLiteral("未同意用户协议")).contains(document));
}

void WindowKeyboardTest::resultTitleIsLevelWithItsIcon_data() {
    bothLanguages();
}

void WindowKeyboardTest::resultTitleIsLevelWithItsIcon() {
    QFETCH(QString, language);
    this->language(language);
    client::HomeView view;
    client::CheckInfoMessageView* popup = view.checkInfoMessageView();
    popup->setTipsInformation(0);
    popup->show();
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QImage shot = view.grab().toImage();
    QLabel* title = popup->titleLabel();
    const QRect icon(popup->labelIcon()->mapTo(&view, QPoint(0, 0)), popup->labelIcon()->size());
    const int textWidth = title->fontMetrics().horizontalAdvance(title->text());
    const QRect text(title->mapTo(&view, QPoint(0, 0)), QSize(textWidth, title->height()));
    const qreal textCentre = inkCentre(shot, text);
    QVERIFY(textCentre > 0);
    QVERIFY2(std::abs(textCentre - icon.center().y()) <= 3,
             qPrintable(
                 QStringLiteral("text at %1, icon at %2").arg(textCentre).arg(icon.center().y())));
    saveScreenshot(view, QStringLiteral("keyboard_password_changed_%1").arg(language));
}

void WindowKeyboardTest::qualityFiguresLoseTheirWarningOnDisconnect() {
    client::HomeView view;
    view.setConnectStatus(3);
    client::ConfigExtraModel extra;
    extra.tunnelQuality = client::VPNQualitModel{250, 40, 30, 250};
    view.setVPNNoticefactonModel(extra);
    QLabel* inLoss = view.inBandwidthLost();
    QVERIFY(inLoss->palette().color(QPalette::WindowText) != client::style::kLabelGray);
    view.setConnectStatus(1);
    for (QLabel* value : {view.inBandwidthLost(), view.outBandwidthLost(), view.inBandwidthSpeed(),
                          view.outBandwidthSpeed()}) {
        QCOMPARE(value->text(), QStringLiteral("--"));
        QCOMPARE(value->palette().color(QPalette::WindowText), client::style::kLabelGray);
    }
}

void WindowKeyboardTest::helpFeedbackWithoutPictureSaysNothingOfScanning_data() {
    bothLanguages();
}

void WindowKeyboardTest::helpFeedbackWithoutPictureSaysNothingOfScanning() {
    QFETCH(QString, language);
    this->language(language);
    {
        // The page alone: the caption asks to scan the picture, so it goes with it.
        client::HomeView view;
        client::FeedbackView* page = view.halpView()->halp_feedback_view();
        for (QWidget* part :
             {static_cast<QWidget*>(page->QRcode()), static_cast<QWidget*>(page->QRcodeDesc()),
              static_cast<QWidget*>(page->QRcodeIcon())})
            QVERIFY(part->isHidden());
        QPixmap picture(20, 20);
        picture.fill(Qt::black);
        page->setQRcodeImage(picture);
        for (QWidget* part :
             {static_cast<QWidget*>(page->QRcode()), static_cast<QWidget*>(page->QRcodeDesc()),
              static_cast<QWidget*>(page->QRcodeIcon())})
            QVERIFY(!part->isHidden());
    }
    // The program without a picture leaves the page out: the dialog opens on
    // its about page, with its tab first and the keyboard on it.
    ActiveHome t(language);
    client::HalpView* help = t.view->halpView();
    QVERIFY(t.tabTo(t.view->titleBarView()->problemBtn()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(help->isVisible());
    QVERIFY(help->halp_feedback_Btn()->isHidden());
    QVERIFY(help->halp_feedback_view()->isHidden());
    QVERIFY(help->halp_aboutGetway_view()->isVisible());
    QCOMPARE(help->halp_aboutGetway_Btn()->x(), 144);
    QCOMPARE(QApplication::focusWidget(), help->halp_aboutGetway_Btn());
    saveScreenshot(*t.window, QStringLiteral("keyboard_help_without_feedback_%1").arg(language));
}

void WindowKeyboardTest::signOutFromTheAccountMenuAndBack_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("confirm");
    QTest::newRow("zh-Hans") << "zh-Hans" << QStringLiteral("退出登录");
    QTest::newRow("en") << "en" << QStringLiteral("Sign out");
}

void WindowKeyboardTest::signOutFromTheAccountMenuAndBack() {
    QFETCH(QString, language);
    QFETCH(QString, confirm);
    this->language(language);
    ActiveHome t(language);
    QWidget* avatar = t.view->titleBarView()->personalAvatarBtn();
    QVERIFY(t.tabTo(avatar));
    QTest::keyClick(avatar, Qt::Key_Space);
    QTest::keyClick(avatar, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), t.view->account_signOut_Btn());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    client::TipBoxView* box = t.view->logoutTipBoxView();
    QVERIFY(box->isVisible());
    QCOMPARE(QApplication::focusWidget(), box->confirmButton());
    // The confirm button says what it does, and its title fits.
    QCOMPARE(box->confirmButton()->defaultTitle(), confirm);
    QVERIFY(QFontMetrics(client::style::systemFont(12)).horizontalAdvance(confirm) + 8 <=
            box->confirmButton()->width());
    saveScreenshot(*t.window, QStringLiteral("keyboard_sign_out_%1").arg(language));
    // Escape: the box closes, the keyboard is back on the avatar that opened the menu.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(t.view->accont_signOut_view()->isHidden());
    QCOMPARE(QApplication::focusWidget(), avatar);
    QCOMPARE(t.ring->target(), avatar);
    QVERIFY(!t.ring->ringRect().isEmpty());
    QCOMPARE(t.h.agent.logouts, 0);
}

void WindowKeyboardTest::quitWhileConnectedSaysTheConnectionEnds_data() {
    bothLanguages();
}

void WindowKeyboardTest::quitWhileConnectedSaysTheConnectionEnds() {
    QFETCH(QString, language);
    this->language(language);
    ActiveHome t(language);
    client::PushLoginView* quit = t.view->pushLoginView();
    QLabel* line = quit->descLabel();
    // Not connected: the question alone.
    t.home->CloseAppTips();
    QVERIFY(quit->isVisible());
    QVERIFY(line->isHidden());
    t.home->CloseAppTips();
    QVERIFY(quit->isHidden());
    // Connected: a line under it says that the connection ends, and fits.
    t.connectTunnel();
    QCOMPARE(t.status(), 3);
    QVERIFY(t.tabTo(t.view->titleBarView()->closeBtn()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(quit->isVisible());
    QVERIFY(line->isVisible());
    QCOMPARE(line->text(), localizedString(QStringLiteral("退出将断开内网连接")));
    const QRect needed = line->fontMetrics().boundingRect(
        QRect(0, 0, line->width(), 1000), Qt::AlignLeft | Qt::TextWordWrap, line->text());
    QVERIFY2(needed.height() <= line->height() && needed.width() <= line->width(),
             qPrintable(line->text()));
    QVERIFY(line->geometry().bottom() < quit->goBackBtn()->y());
    saveScreenshot(*t.window, QStringLiteral("keyboard_quit_connected_%1").arg(language));
    // Cancelled and asked again after a disconnect: the line is gone.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(quit->isHidden());
    t.tunnelGoesDown(0);
    QCOMPARE(t.status(), 1);
    t.home->CloseAppTips();
    QVERIFY(line->isHidden());
    QCOMPARE(t.h.quits, 0);
}

void WindowKeyboardTest::settingsLanguageSelectorByKeyboard_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("to English") << "zh-Hans"
                                << "en";
    QTest::newRow("to Chinese") << "en"
                                << "zh-Hans";
}

void WindowKeyboardTest::settingsLanguageSelectorByKeyboard() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    ActiveHome t(from);
    this->language(from);
    client::SetUpView* settings = t.view->setUpView();
    client::SetUpsystemView* page = settings->setUp_system_view();
    client::InternationalNumberBtn* selector = page->languageBtn();
    // The options in their order on the page: "Chinese" above "English".
    BaseButton* current = from == "en" ? page->zha_Btn() : page->enBtn();
    BaseButton* other = from == "en" ? page->enBtn() : page->zha_Btn();
    QVERIFY(t.tabTo(t.view->titleBarView()->setUpBtn()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(settings->isVisible());
    // The selector shows the language in use, in its own name.
    const QString name = QStringLiteral("%1").arg(from == "en" ? "English" : "中文");
    QCOMPARE(selector->internationalNumber()->text(), name);
    // Its ring goes round the whole selector.
    selector->setFocus(Qt::TabFocusReason);
    QCOMPARE(t.ring->target(), selector);
    QVERIFY(t.ring->ringRect().width() > selector->width());
    QVERIFY(t.ring->ringRect().height() > selector->height());
    saveScreenshot(*t.window, QStringLiteral("keyboard_language_selector_%1").arg(from));

    // Down opens the options on the language in use; the arrows move.
    QTest::keyClick(selector, Qt::Key_Down);
    QVERIFY(current->isVisible() && other->isVisible());
    QCOMPARE(QApplication::focusWidget(), current);
    QCOMPARE(t.ring->target(), current);
    const Qt::Key away = from == "en" ? Qt::Key_Up : Qt::Key_Down;
    QTest::keyClick(current, away);
    QCOMPARE(QApplication::focusWidget(), other);
    QTest::keyClick(other, away == Qt::Key_Up ? Qt::Key_Down : Qt::Key_Up);
    QCOMPARE(QApplication::focusWidget(), current);
    // Up goes no further than the selector.
    for (int i = 0; i < 3; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QCOMPARE(QApplication::focusWidget(), selector);
    // Escape closes the options only.
    QTest::keyClick(selector, Qt::Key_Down);
    QVERIFY(current->isVisible());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(current->isHidden() && other->isHidden());
    QVERIFY(settings->isVisible());
    QCOMPARE(QApplication::focusWidget(), selector);
    QVERIFY(!selector->selected());

    // The other language: chosen, Settings stays open in it, keyboard on the selector.
    QTest::keyClick(selector, Qt::Key_Up);
    QTest::keyClick(QApplication::focusWidget(), away);
    QCOMPARE(QApplication::focusWidget(), other);
    QTest::keyClick(other, Qt::Key_Return);
    QCOMPARE(t.h.settings->value("Language").toString(), to);
    QTest::qWait(0);
    QVERIFY(settings->isVisible());
    QVERIFY(current->isHidden() && other->isHidden());
    QCOMPARE(QApplication::focusWidget(), selector);
    QCOMPARE(selector->internationalNumber()->text(),
             QStringLiteral("%1").arg(to == "en" ? "English" : "中文"));
    QCOMPARE(t.view->link_Btn()->defaultTitle(), localizedString(QStringLiteral("连接内网")));
    saveScreenshot(*t.window, QStringLiteral("keyboard_language_chosen_%1").arg(to));
    QTest::keyClick(selector, Qt::Key_Escape);
    QVERIFY(settings->isHidden());
    this->language(QStringLiteral("zh-Hans"));
}

void WindowKeyboardTest::qualityPanelClosesWithEscapeAndWhenFocusLeaves() {
    ActiveHome t;
    QWidget* wifi = t.view->titleBarView()->wifiBtn();
    QWidget* panel = t.view->wifiInfoView();
    QVERIFY(t.tabTo(wifi));
    QTest::keyClick(wifi, Qt::Key_Space);
    QVERIFY(panel->isVisible());
    QTest::keyClick(wifi, Qt::Key_Escape);
    QVERIFY(panel->isHidden());
    QCOMPARE(QApplication::focusWidget(), wifi);
    QTest::keyClick(wifi, Qt::Key_Space);
    QVERIFY(panel->isVisible());
    QTest::keyClick(wifi, Qt::Key_Tab);
    QVERIFY(panel->isHidden());
    // Opened with the mouse, Escape closes it too.
    QTest::mouseClick(wifi, Qt::LeftButton);
    QVERIFY(panel->isVisible());
    QTest::keyClick(t.window, Qt::Key_Escape);
    QVERIFY(panel->isHidden());
}

void WindowKeyboardTest::languageListHighlightsInTheAccent() {
    LoginFixture f;
    QWidget* window = f.h.delegate->loginWindow()->window();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    f.view->languageSelectBtn()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f.view->languageSelectBtn(), Qt::Key_Space);
    QListWidget* list = f.view->tableView();
    QVERIFY(list->isVisible());
    QCOMPARE(list->currentRow(), 0);
    auto* ring = window->findChild<FocusRing*>();
    // The ring goes round the whole drop-down.
    QCOMPARE(ring->target(), f.view->languageSelectBgview());
    const QRect row = list->visualItemRect(list->item(0));
    const QPoint inside = list->viewport()->mapTo(window, QPoint(row.left() + 4, row.center().y()));
    QVERIFY(nearAccent(window->grab().toImage().pixel(inside)));
    saveScreenshot(*window, QStringLiteral("keyboard_language_list"));
}

void WindowKeyboardTest::aboutBoxIsDressedAsThePopups_data() {
    bothLanguages();
}

void WindowKeyboardTest::aboutBoxIsDressedAsThePopups() {
    QFETCH(QString, language);
    LoginFixture f([&](ShellHarness& h) { h.settings->setValue("Language", language); });
    QWidget* window = f.h.delegate->loginWindow()->window();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_F1);
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = window->findChild<QMessageBox*>()) && box->isVisible());
    QVERIFY(box->text().contains(f.h.shell.shortVersion));
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    QCOMPARE(ok->text(), localizedString(QStringLiteral("确定")));
    QVERIFY(ok->icon().isNull());
    QVERIFY(QFontMetrics(ok->font()).horizontalAdvance(ok->text()) < ok->width());
    QTest::qWait(5);
    const QImage shot = box->grab().toImage();
    QVERIFY(nearAccent(shot.pixel(ok->mapTo(box, QPoint(ok->width() / 2, ok->height() - 3)))));
    QCOMPARE(QColor(shot.pixel(2, 2)), QColor(Qt::white));
    QVERIFY(box->findChild<FocusRing*>());
    saveScreenshot(*box, QStringLiteral("keyboard_about_%1").arg(language));
    // Escape closes it; the keyboard is back in the login window.
    QTest::keyClick(box, Qt::Key_Escape);
    QTRY_VERIFY(!window->findChild<QMessageBox*>() ||
                !window->findChild<QMessageBox*>()->isVisible());
}

QTEST_MAIN(WindowKeyboardTest)
#include "test_window_keyboard.moc"
