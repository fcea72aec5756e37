// The keyboard in both windows on the shell's fakes: no control starts with the
// focus or its ring, every overlay takes the focus when it opens and gives it
// back when it closes, a covered control draws no ring, one ring is the only
// focus cue of a control, and the popups' buttons stand in one order. Also the
// small looks the keyboard work met: the agreement warning, the result popup's
// title beside its icon, the quality figures after a disconnect, the help
// dialog without a QR picture, the language list's highlight.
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
    ActiveHome() {
        window = h.delegate->homeWindow()->window();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window))
            QTest::qFail("the main window did not become active", __FILE__, __LINE__);
        ring = window->findChild<FocusRing*>();
    }
    // Tabs until `target` has the focus (at most 40 presses).
    bool tabTo(QWidget* target) {
        for (int i = 0; i < 40 && QApplication::focusWidget() != target; ++i)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window,
                            Qt::Key_Tab);
        return QApplication::focusWidget() == target;
    }
    QWidget* window = nullptr;
    FocusRing* ring = nullptr;
};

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

    void mainWindowOpensWithoutFocusOrRing();
    void overlaysTakeTheKeyboard_data();
    void overlaysTakeTheKeyboard();
    void reLoginOverlayComesAboveOpenDialogs();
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
    void helpFeedbackWithoutPictureKeepsItsCaption();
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

void WindowKeyboardTest::mainWindowOpensWithoutFocusOrRing() {
    ActiveHome t;
    QVERIFY(t.ring);
    QWidget* close = t.view->titleBarView()->closeBtn();
    // The window holds the focus itself: no control, no ring.
    QVERIFY(!t.view->isAncestorOf(QApplication::focusWidget()));
    QCOMPARE(t.ring->target(), nullptr);
    QVERIFY(t.ring->ringRect().isEmpty());
    // Space and Return press nothing.
    QTest::keyClick(t.window, Qt::Key_Space);
    QTest::keyClick(t.window, Qt::Key_Return);
    QVERIFY(t.view->pushLoginView()->isHidden());
    // The first Tab brings the focus and its ring to the first control.
    QTest::keyClick(t.window, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), close);
    QCOMPARE(t.ring->target(), close);
    QVERIFY(!t.ring->ringRect().isEmpty());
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
    QCOMPARE(QApplication::focusWidget(), t.view->link_do_Btn());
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
    QTest::keyClick(window, Qt::Key_Tab);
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
    QTest::addColumn<QString>("language");
    QTest::newRow("zh-Hans") << "zh-Hans";
    QTest::newRow("en") << "en";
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

void WindowKeyboardTest::helpFeedbackWithoutPictureKeepsItsCaption() {
    client::HomeView view;
    client::HalpView* help = view.halpView();
    help->show();
    view.show();
    client::FeedbackView* page = help->halp_feedback_view();
    QVERIFY(page->isVisible());
    QVERIFY(!page->QRcode()->isVisible());
    QVERIFY(page->QRcodeDesc()->isVisible());
    QVERIFY(page->QRcodeIcon()->isVisible());
    QVERIFY(!page->QRcodeDesc()->text().isEmpty());
    QPixmap picture(20, 20);
    picture.fill(Qt::black);
    page->setQRcodeImage(picture);
    QVERIFY(page->QRcode()->isVisible());
    QVERIFY(page->QRcodeDesc()->isVisible());
    saveScreenshot(view, QStringLiteral("keyboard_help_feedback"));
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
    QTest::addColumn<QString>("language");
    QTest::newRow("zh-Hans") << "zh-Hans";
    QTest::newRow("en") << "en";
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
