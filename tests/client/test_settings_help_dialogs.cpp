// The main window's settings and help dialogs through the real controller on
// the shell's fakes: children, frames and tabs told apart by their tags, the
// selected tab's underline, the system page's switches written through the
// controller (start at login as a real autostart entry in a temporary XDG
// folder), the language switch, the version check's three answers, the
// deployment pictures, keyboard use, texts that fit their frames in both
// languages, and screenshots for people to look at.
#include <QtTest>

#include <QFontDatabase>
#include <QTemporaryDir>

#include "client/bundle_new.h"
#include "client/home_view_controller.h"
#include "client/home_window_controller.h"
#include "client/views/home_styles.h"
#include "client/widgets/focus_ring.h"
#include "platform/desktop/linux/xdg_autostart.h"
#include "tests/client/clipping.h"
#include "tests/client/fakes.h"
#include "tests/client/screenshot.h"

using namespace mirel;
using client::BaseButton;
using client::HalpView;
using client::SetUpView;
using client::SwitchButton;

namespace {

// The exact colour expected under a selected tab; it is compared with grabbed pixels, so any
// shading difference fails.
const QColor kTabSelected = client::style::rgb(255, 106, 0);

// Declared ahead because Window's constructor calls it before its definition below.
QPixmap squarePicture(const QString& path);

// The real main window on the shell's fakes, signed in as "alice", with a
// picture of the help group (without one the feedback page is left out).
struct Window {
    // The before callback runs after the account, language and feedback picture are set up but
    // before the delegate and controller are built, so a test can change settings, shell paths or
    // services that the controller reads when it is created.
    explicit Window(std::function<void(testing::ShellHarness&)> before = {},
                    const QString& language = QStringLiteral("zh-Hans")) {
        // Stored before the controller exists, so the account page shows alice and the language
        // selector starts on the given language.
        h.settings->setValue("account", "alice");
        h.settings->setValue("Language", language);
        // The path lies in this Window's own temporary directory, and squarePicture writes a real
        // PNG there, so the feedback page is offered unless a before callback replaces the path.
        h.shell.feedbackQrImage = pictures.filePath("group.png");
        squarePicture(h.shell.feedbackQrImage);
        if (before)
            before(h);
        // The app comes from the harness, and the window controller is built from the uses the app
        // hands out.
        auto& app = h.makeDelegate();
        window = std::make_unique<client::HomeWindowController>(app.homeWindowUses());
        home = window->mainViewController();
        view = home->mainView();
        // Pixel grabs, focus and key events need a mapped window; qFail marks the running test
        // failed if it never appears.
        window->showWindow();
        if (!QTest::qWaitForWindowExposed(window->window()))
            QTest::qFail("the main window was not shown", __FILE__, __LINE__);
    }
    // These accessors go through the view on each call and hold no pointers of their own.
    SetUpView* settings() const { return view->setUpView(); }
    HalpView* help() const { return view->halpView(); }
    client::SetUpsystemView* system() const { return settings()->setUp_system_view(); }
    // Reads the raw stored text, so tests check what the controller wrote rather than what a view
    // shows.
    QString stored(const QString& key) const { return h.settings->value(key).toString(); }

    // pictures is declared first because the constructor body uses it. Members are destroyed in
    // reverse order, so the window controller goes before the harness it was built from.
    QTemporaryDir pictures;
    testing::ShellHarness h;
    std::unique_ptr<client::HomeWindowController> window;
    // Both pointers are owned by window and are set once in the constructor.
    client::HomeViewController* home = nullptr;
    client::HomeView* view = nullptr;
};

// Colour of the pixel at `point` of `widget`, in the coordinates of `within`.
QColor pixel(QWidget* within, QWidget* widget, QPoint point) {
    // grab() renders within afresh on each call, so the pixel reflects the preceding clicks; mapTo
    // converts from widget to within, so within must be an ancestor of widget.
    return QColor(within->grab().toImage().pixel(widget->mapTo(within, point)));
}

// A 40 by 40 all-black PNG; deploymentPicturesShowOrHide expects black inside the icon drawn from
// it.
QPixmap squarePicture(const QString& path) {
    QPixmap image(40, 40);
    image.fill(Qt::black);
    image.save(path);
    return image;
}

}  // namespace

// bundle_ is shared by every test function; tests that switch the language set it back to zh-Hans
// at their end, and init() does so before each one.
class SettingsHelpDialogsTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();

    void dialogsHoldTheirChildrenInOrderWithTheirFrames();
    void tabsAreChosenByTag_data();
    void tabsAreChosenByTag();
    void selectedTabIsUnderlinedInItsColour();
    void switchesAreReadAndWrittenThroughTheController_data();
    void switchesAreReadAndWrittenThroughTheController();
    void startAtLoginWritesAndRemovesTheAutostartEntry();
    void languageSwitchKeepsTheDialogAndRetitlesTheWindow();
    void versionCheckAnswers_data();
    void versionCheckAnswers();
    void versionCheckIsOfferedOnlyWithAStoreEntry();
    void deploymentPicturesShowOrHide_data();
    void deploymentPicturesShowOrHide();
    void keyboardWorksEveryControl();
    void focusRingShowsOnlyAfterTheKeyboard_data();
    void focusRingShowsOnlyAfterTheKeyboard();
    void noTextClippedInEitherLanguage_data();
    void noTextClippedInEitherLanguage();
    void screenshots_data();
    void screenshots();

  private:
    // Switches the shared bundle and then processes events, so widgets reacting to the change
    // redraw before the next check.
    void language(const QString& code);
    std::unique_ptr<client::BundleNew> bundle_;
};

void SettingsHelpDialogsTest::initTestCase() {
    const QStringList families = QFontDatabase::families();
    // Stops the run at once when this font family is missing, before any test measures text.
    QVERIFY2(families.contains("DejaVu Sans"), "DejaVu Sans is not installed");
    bundle_ = std::make_unique<client::BundleNew>(QStringLiteral("zh-Hans"));
}

void SettingsHelpDialogsTest::init() {
    // Runs before each test function and data row, so a test that fails before its own reset does
    // not leave English behind for the next one.
    language("zh-Hans");
}

void SettingsHelpDialogsTest::language(const QString& code) {
    bundle_->setLanguages(code);
    QCoreApplication::processEvents();
}

void SettingsHelpDialogsTest::dialogsHoldTheirChildrenInOrderWithTheirFrames() {
    Window w;
    SetUpView* settings = w.settings();
    // The dialog covers the whole 720 by 480 view, starts hidden and is dimmed with the overlay
    // colour.
    QCOMPARE(settings->geometry(), QRect(0, 0, 720, 480));
    QVERIFY(settings->isHidden());
    QCOMPARE(settings->layerBackgroundColor(), client::style::kOverlayDim);
    // Expected order of the children, from the bottom of the stack to the top.
    const QList<QWidget*> order{
        settings->Viewbg(),    settings->setUp_account_Btn(), settings->setUp_system_Btn(),
        settings->close_Btn(), settings->setUp_system_view(), settings->setUp_account_view()};
    QList<int> at;
    for (QWidget* child : order) at << settings->children().indexOf(child);
    // indexOf gives each child's place among the dialog's children. Once the list is sorted, the
    // first index being zero or more proves every later one is a real child too, since -1 would
    // sort first.
    QVERIFY2(std::is_sorted(at.begin(), at.end()) && at.first() >= 0, "stacking order");
    QCOMPARE(settings->Viewbg()->geometry(), QRect(120, 68, 480, 348));
    QCOMPARE(settings->close_Btn()->geometry(), QRect(562, 87, 14, 14));
    QCOMPARE(settings->setUp_system_view()->geometry(), QRect(144, 162, 432, 254));
    QCOMPARE(settings->setUp_account_view()->geometry(), QRect(144, 162, 432, 254));
    SwitchButton* account = settings->setUp_account_Btn();
    SwitchButton* system = settings->setUp_system_Btn();
    QCOMPARE(account->btnTag(), 201);
    QCOMPARE(system->btnTag(), 202);
    // The tab's width is its title's measured width rounded up plus 30; a title measuring 55.2
    // would give 56 and a 86-wide tab.
    const int tw = int(std::ceil(client::BaseView::getLabelWidthFromString(
        QStringLiteral("账号设置"), *account->defaultFont())));
    QCOMPARE(account->geometry(), QRect(144, 116, tw + 30, 32));
    // The system tab starts right where the account tab ends.
    QCOMPARE(system->x(), 144 + account->width());
    // At the start the system tab is selected, its page alone is shown, and the controller holds
    // the system tab as the dialog's selected button.
    QVERIFY(system->selected() && !account->selected());
    QVERIFY(!settings->setUp_system_view()->isHidden());
    QVERIFY(settings->setUp_account_view()->isHidden());
    QCOMPARE(w.home->setUpView_selectBtn(), system);

    // The system page: switches right of the row titles, the options hidden.
    client::SetUpsystemView* page = w.system();
    QCOMPARE(page->soundTipsBtn()->geometry().topLeft(), QPoint(page->label3()->width(), 26));
    // The two options sit under the selector, 28 high each: the selector ends at 193, so the first
    // option starts one pixel lower at 194, and the second at 222.
    QCOMPARE(page->languageBtn()->geometry(), QRect(0, 165, 200, 28));
    QCOMPARE(page->enBtn()->geometry(), QRect(0, 194, 200, 28));
    QCOMPARE(page->zha_Btn()->geometry(), QRect(0, 222, 200, 28));
    QVERIFY(page->enBtn()->isHidden() && page->zha_Btn()->isHidden());
    // The selector shows the language in use.
    QCOMPARE(page->languageBtn()->internationalNumber()->text(), QStringLiteral("中文"));
    // An empty title draws nothing (no placeholder text over the value).
    QVERIFY(!page->languageBtn()->defaultTitle().isNull());
    // Not null but empty, so the title is a real empty text.
    QVERIFY(page->languageBtn()->defaultTitle().isEmpty());
    // The account page: the name, the mask and the code row; the rest hidden.
    client::SetUpAccountView* acc = settings->setUp_account_view();
    QCOMPARE(acc->username()->text(), QStringLiteral("alice"));
    // The mask appears even though Window stores no password.
    QCOMPARE(acc->password()->text(), QStringLiteral("***********"));
    QCOMPARE(acc->email_title()->text(), QStringLiteral("企业码:"));
    QVERIFY(acc->email()->text().isEmpty());
    for (QWidget* hidden :
         std::initializer_list<QWidget*>{acc->phone(), acc->phone_title(), acc->checkPhoneBtn(),
                                         acc->otehr_title(), acc->company_title(), acc->company()})
        QVERIFY(hidden->isHidden());

    // The help dialog has the same 720 by 480 frame and starts hidden like the settings dialog.
    HalpView* help = w.help();
    QCOMPARE(help->geometry(), QRect(0, 0, 720, 480));
    QVERIFY(help->isHidden());
    // The help tabs use tags 300 to 302, apart from the settings tabs' 201 and 202.
    QCOMPARE(help->halp_commonProblem_Btn()->btnTag(), 300);
    QCOMPARE(help->halp_feedback_Btn()->btnTag(), 301);
    QCOMPARE(help->halp_aboutGetway_Btn()->btnTag(), 302);
    // The common-problems tab is hidden and feedback starts selected, because Window provides a
    // feedback picture.
    QVERIFY(help->halp_commonProblem_Btn()->isHidden());
    QVERIFY(help->halp_feedback_Btn()->selected());
    QCOMPARE(help->halp_aboutGetway_Btn()->x(), 144 + help->halp_feedback_Btn()->width());
    // geometry().right() is x plus width minus one, so adding 1 places the common-problems tab
    // directly after the about tab.
    QCOMPARE(help->halp_commonProblem_Btn()->x(),
             help->halp_aboutGetway_Btn()->geometry().right() + 1);
    QVERIFY(!help->halp_feedback_view()->isHidden());
    QVERIFY(help->halp_aboutGetway_view()->isHidden());
    QVERIFY(help->halp_commonProblem_view()->isHidden());
    QCOMPARE(w.home->halpView_selectBtn(), help->halp_feedback_Btn());
    // Nothing of the settings dialog in the help dialog.
    QVERIFY(help->findChildren<client::SetUpsystemView*>().isEmpty());
    // The version popup lies on top of the help dialog.
    QCOMPARE(help->children().last(), w.view->versionsTipsView());
    // The popup's frame is centred in the 720 by 480 view: 230 plus 260 plus 230 across, and 175
    // plus 166 plus 139 down.
    QCOMPARE(w.view->versionsTipsView()->geometry(), QRect(230, 175, 260, 166));
    client::AboutGetway* about = help->halp_aboutGetway_view();
    // The about page shows the running version under its label.
    QCOMPARE(about->version()->text(), QStringLiteral("当前版本:2.2.1"));
    QCOMPARE(about->introductionDesc()->text(), QStringLiteral("Mirel"));
}

// The same body runs once for each dialog.
void SettingsHelpDialogsTest::tabsAreChosenByTag_data() {
    QTest::addColumn<bool>("helpDialog");
    QTest::newRow("settings") << false;
    QTest::newRow("help") << true;
}

void SettingsHelpDialogsTest::tabsAreChosenByTag() {
    QFETCH(bool, helpDialog);
    Window w;
    // Both dialogs are handled as SetUpView, so the close button and visibility checks below serve
    // either.
    SetUpView* dialog = helpDialog ? static_cast<SetUpView*>(w.help()) : w.settings();
    // Opens the dialog with its title-bar button, as a user would.
    auto open = [&] {
        QTest::mouseClick(
            helpDialog ? w.view->titleBarView()->problemBtn() : w.view->titleBarView()->setUpBtn(),
            Qt::LeftButton);
    };
    // Re-reads the controller's selected button each time it is called.
    auto selectBtn = [&] {
        return helpDialog ? w.home->halpView_selectBtn() : w.home->setUpView_selectBtn();
    };
    using Pair = std::pair<SwitchButton*, QWidget*>;
    // Index 0 is the tab selected when the dialog first opens, index 1 the other one.
    const QList<Pair> pairs =
        helpDialog
            ? QList<Pair>{{w.help()->halp_feedback_Btn(), w.help()->halp_feedback_view()},
                          {w.help()->halp_aboutGetway_Btn(), w.help()->halp_aboutGetway_view()}}
            : QList<Pair>{{w.settings()->setUp_system_Btn(), w.system()},
                          {w.settings()->setUp_account_Btn(), w.settings()->setUp_account_view()}};
    open();
    QVERIFY(dialog->isVisible());
    // The tab chosen by tag shows its page alone; choosing it again changes nothing.
    for (const Pair& chosen : {pairs[1], pairs[1], pairs[0], pairs[1]}) {
        QTest::mouseClick(chosen.first, Qt::LeftButton);
        QCOMPARE(selectBtn(), chosen.first);
        // Exactly the chosen tab is selected and exactly its page is visible.
        for (const Pair& other : pairs) {
            QCOMPARE(other.first->selected(), other.first == chosen.first);
            QCOMPARE(other.second->isVisible(), other.first == chosen.first);
        }
    }
    if (!helpDialog) {
        // The account page's link opens the change-password dialog over it.
        QTest::mouseClick(w.settings()->setUp_account_view()->changePasswordBtn(), Qt::LeftButton);
        // The change-password view must open over the account page, and displaychangePasswordView
        // closes it again.
        QVERIFY(w.view->changePasswordView()->isVisible());
        w.home->displaychangePasswordView();
        QVERIFY(w.view->changePasswordView()->isHidden());
    }
    // Closing and opening again keeps the tab.
    QTest::mouseClick(dialog->close_Btn(), Qt::LeftButton);
    // After closing and reopening, the tab left selected before the close is still the one shown.
    QVERIFY(dialog->isHidden());
    open();
    QVERIFY(dialog->isVisible());
    QCOMPARE(selectBtn(), pairs[1].first);
    QVERIFY(pairs[1].second->isVisible());
    QVERIFY(!pairs[0].second->isVisible());
}

void SettingsHelpDialogsTest::selectedTabIsUnderlinedInItsColour() {
    Window w;
    w.home->displaysetUpView();
    SetUpView* dialog = w.settings();
    SwitchButton* system = dialog->setUp_system_Btn();
    SwitchButton* account = dialog->setUp_account_Btn();
    // The tab's lowest pixel row.
    const int bottom = system->height() - 1;
    // Three points along the tab, kept one pixel away from the left and right edges.
    for (int x : {1, system->width() / 2, system->width() - 2}) {
        QCOMPARE(pixel(w.view, system, {x, bottom}), kTabSelected);
        QCOMPARE(pixel(w.view, system, {x, bottom - 1}), kTabSelected);
        // Unselected, the panel's grey separator runs under the tab.
        const QColor below = pixel(w.view, account, {x % account->width(), bottom});
        // A light grey has equal red and blue above 200 and is not the selected colour.
        QVERIFY(below != kTabSelected && below.red() == below.blue() && below.red() > 200);
    }
    // Two points high: the row above is the panel's white.
    QCOMPARE(pixel(w.view, system, {system->width() / 2, bottom - 2}), QColor(Qt::white));
    // Selecting the other tab moves the underline with it.
    QTest::mouseClick(account, Qt::LeftButton);
    QCOMPARE(pixel(w.view, account, {account->width() / 2, bottom}), kTabSelected);
    QVERIFY(pixel(w.view, system, {system->width() / 2, bottom}) != kTabSelected);
    // A selected colour set after the title still colours the underline.
    account->setSelectedTitleColor(Qt::blue);
    // The underline follows a selected title colour set after the tab was built, not only the one
    // it started with.
    QCOMPARE(pixel(w.view, account, {account->width() / 2, bottom}), QColor(Qt::blue));
}

void SettingsHelpDialogsTest::switchesAreReadAndWrittenThroughTheController_data() {
    QTest::addColumn<QString>("key");
    QTest::newRow("sound") << "SoundTips";
    QTest::newRow("desktop") << "DeskTips";
}

void SettingsHelpDialogsTest::switchesAreReadAndWrittenThroughTheController() {
    QFETCH(QString, key);
    auto pick = [&](client::SetUpsystemView* page) {
        return key == "SoundTips" ? page->soundTipsBtn() : page->deskTipsBtn();
    };
    {
        // No stored value: on, and the default is written.
        Window w;
        // State 1 means on. Building the window has already stored YES, before the dialog was ever
        // opened.
        QCOMPARE(pick(w.system())->state(), 1);
        QCOMPARE(w.stored(key), QStringLiteral("YES"));
        // The dialog is shown first so the switch is visible to take the click.
        w.home->displaysetUpView();
        QTest::mouseClick(pick(w.system()), Qt::LeftButton);
        QCOMPARE(pick(w.system())->state(), 0);
        QCOMPARE(w.stored(key), QStringLiteral("NO"));
    }
    // The stored value is shown at the next start, and written back when changed.
    Window w([&](testing::ShellHarness& h) { h.settings->setValue(key, "NO"); });
    client::SetUpSwitch* toggle = pick(w.system());
    QCOMPARE(toggle->state(), 0);
    w.home->displaysetUpView();
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(toggle->state(), 1);
    QCOMPARE(w.stored(key), QStringLiteral("YES"));
    // The views never write: a state set from outside stores nothing.
    toggle->setState(0);
    QCOMPARE(w.stored(key), QStringLiteral("YES"));
}

void SettingsHelpDialogsTest::startAtLoginWritesAndRemovesTheAutostartEntry() {
    // The temporary directory takes the place of the XDG config folder, and entry is the file
    // named after the identifier given to XdgAutostart.
    QTemporaryDir xdg;
    const QString dir = xdg.filePath("autostart");
    const QString program = QStringLiteral("/opt/velmora/bin/VelmoraClient");
    const QString entry = dir + "/com.example.velmora.desktop";
    auto useAutostart = [&](testing::ShellHarness& h) {
        // Replaces the login-item service before the delegate is built, so the controller writes
        // real desktop files into dir.
        h.services.loginItems = std::make_unique<desktop::XdgAutostart>(dir, "com.example.velmora",
                                                                        "VelmoraClient", program);
    };
    {
        Window w(useAutostart);
        client::SetUpSwitch* toggle = w.system()->autoStarUpBtn();
        // No entry exists yet, so the switch starts off.
        QCOMPARE(toggle->state(), 0);
        w.home->displaysetUpView();
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(QFile::exists(entry));
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The written entry must start the given program path.
        QVERIFY(QString::fromUtf8(file.readAll()).contains("Exec=" + program));
    }
    // An entry made outside meanwhile: switching on adds no second one; off
    // removes every entry of the program.
    QFile::copy(entry, dir + "/copy.desktop");
    Window w(useAutostart);
    client::SetUpSwitch* toggle = w.system()->autoStarUpBtn();
    // An entry exists at start, so the switch reads on.
    QCOMPARE(toggle->state(), 1);
    w.home->displaysetUpView();
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(toggle->state(), 0);
    // Switching off removes both files, the copy included.
    QVERIFY(QDir(dir).entryList({"*.desktop"}, QDir::Files).isEmpty());
    // The view is set off by hand and setLoginItems is called directly; with nothing left to
    // remove, the folder stays empty and nothing is created.
    toggle->setState(0);
    w.home->setLoginItems(toggle);  // off again: nothing to remove, nothing made
    QVERIFY(QDir(dir).entryList({"*.desktop"}, QDir::Files).isEmpty());
    QTest::mouseClick(toggle, Qt::LeftButton);
    // A single click on writes exactly one entry.
    QCOMPARE(QDir(dir).entryList({"*.desktop"}, QDir::Files).size(), 1);
}

void SettingsHelpDialogsTest::languageSwitchKeepsTheDialogAndRetitlesTheWindow() {
    Window w;
    client::SetUpsystemView* page = w.system();
    // 1 stands for Chinese here, 0 for English after the switch below.
    QCOMPARE(page->currentLanguage(), 1);
    w.home->displaysetUpView();
    // Clicking the selector opens both options and marks the selector selected.
    QTest::mouseClick(page->languageBtn(), Qt::LeftButton);
    QVERIFY(page->enBtn()->isVisible() && page->zha_Btn()->isVisible());
    QVERIFY(page->languageBtn()->selected());
    // The language in use: nothing changes, the options stay open.
    QTest::mouseClick(page->enBtn(), Qt::LeftButton);
    // Clicking enBtn while Chinese is in use leaves the stored language at zh-Hans, and the dialog
    // and options stay open.
    QCOMPARE(w.stored("Language"), QStringLiteral("zh-Hans"));
    QVERIFY(w.settings()->isVisible() && page->enBtn()->isVisible());
    // The other language: stored, options closed, the dialog stays open in it,
    // every text redrawn.
    QTest::mouseClick(page->zha_Btn(), Qt::LeftButton);
    // Clicking zha_Btn stores en and switches the delegate's bundle to it.
    QCOMPARE(w.stored("Language"), QStringLiteral("en"));
    QCOMPARE(w.h.delegate->bundle().getLanguages(), QStringLiteral("en"));
    QVERIFY(w.settings()->isVisible());
    // The selector now shows English, the options are closed and the selector is no longer
    // selected.
    QCOMPARE(page->languageBtn()->internationalNumber()->text(), QStringLiteral("English"));
    QVERIFY(page->enBtn()->isHidden() && page->zha_Btn()->isHidden());
    QVERIFY(!page->languageBtn()->selected());
    QCOMPARE(page->currentLanguage(), 0);
    QCOMPARE(w.home->Languages(), QStringLiteral("en"));
    // The window's own title follows on the next turn of the event loop.
    QTRY_COMPARE(w.window->window()->windowTitle(), QStringLiteral("Corvane Network Client"));
    // Titles in both dialogs and in the main view are redrawn in English.
    QCOMPARE(w.view->link_Btn()->defaultTitle(), QStringLiteral("Connect"));
    QCOMPARE(w.settings()->setUp_system_Btn()->defaultTitle(), QStringLiteral("System"));
    QCOMPARE(page->label4()->text(), QStringLiteral("Start at login"));
    QCOMPARE(w.help()->halp_aboutGetway_Btn()->defaultTitle(), QStringLiteral("About Mirel"));
    QCOMPARE(w.help()->halp_aboutGetway_view()->version()->text(),
             QStringLiteral("Current version: 2.2.1"));
    // Opened again: the new language's option is white on the accent.
    QTest::mouseClick(page->languageBtn(), Qt::LeftButton);
    // Reopened in English, zha_Btn is the current option and is drawn on the accent colour while
    // enBtn is white.
    QVERIFY(page->zha_Btn()->isVisible());
    const QPoint inside(6, 6);
    QCOMPARE(pixel(w.view, page->zha_Btn(), inside), client::style::kAccent);
    QCOMPARE(pixel(w.view, page->enBtn(), inside), QColor(Qt::white));
    // The next start shows the stored language's option as the current one.
    {
        // A second window built with en stored starts with currentLanguage 0; its scope ends
        // before w is used again.
        Window again({}, QStringLiteral("en"));
        QCOMPARE(again.system()->currentLanguage(), 0);
    }
    // And back to Chinese through the option titled "中文".
    QTest::mouseClick(page->enBtn(), Qt::LeftButton);
    // enBtn switches back to zh-Hans and the main view's titles follow.
    QCOMPARE(w.stored("Language"), QStringLiteral("zh-Hans"));
    QCOMPARE(w.view->link_Btn()->defaultTitle(), QStringLiteral("连接内网"));
    // Resets the shared bundle for the next test.
    language("zh-Hans");
}

// An empty optional stands for a failed lookup. Only the reply with 2.3, newer than the running
// 2.2.1, gives status 0; the same version, an empty result and a failure all give 1.
void SettingsHelpDialogsTest::versionCheckAnswers_data() {
    QTest::addColumn<std::optional<QByteArray>>("reply");
    QTest::addColumn<int>("status");
    QTest::newRow("newer") << std::optional<QByteArray>(R"({"results":[{"version":"2.3"}]})") << 0;
    QTest::newRow("same") << std::optional<QByteArray>(R"({"results":[{"version":"2.2.1"}]})") << 1;
    QTest::newRow("empty") << std::optional<QByteArray>(R"({"results":[]})") << 1;
    QTest::newRow("failed") << std::optional<QByteArray>() << 1;
}

void SettingsHelpDialogsTest::versionCheckAnswers() {
    QFETCH(std::optional<QByteArray>, reply);
    QFETCH(int, status);
    // The canned reply is set before the controller is built.
    Window w([&](testing::ShellHarness& h) { h.storeLookup.reply = reply; });
    client::VersionsTipsView* popup = w.view->versionsTipsView();
    w.home->displayhalpView();
    QTest::mouseClick(w.help()->halp_aboutGetway_Btn(), Qt::LeftButton);
    BaseButton* check = w.help()->halp_aboutGetway_view()->checkVersion();
    QVERIFY(check->isVisible());
    QTest::mouseClick(check, Qt::LeftButton);
    // The popup is waited for with events processed, rather than expected within the click.
    QTRY_VERIFY(popup->isVisible());
    // One click makes exactly one store request.
    QCOMPARE(w.h.storeLookup.requested.size(), std::size_t(1));
    QCOMPARE(popup->versionStatus(), status);
    // Only status 0 offers the button that goes to the store.
    QCOMPARE(popup->goBackBtn()->isVisible(), status == 0);
    // Closing the dialog keeps the popup's own flag; only its buttons hide it.
    w.home->displayhalpView();
    w.home->displayhalpView();
    QVERIFY(popup->isVisible());
    if (status == 0) {
        // The store's button opens one URL on the store host, keeps the popup up and logs its line
        // to the agent.
        QTest::mouseClick(popup->goBackBtn(), Qt::LeftButton);
        QCOMPARE(w.h.urls->opened.size(), std::size_t(1));
        QCOMPARE(w.h.urls->opened[0].host(), QStringLiteral("store.example.com"));
        QVERIFY(popup->isVisible());
        QVERIFY(std::find(w.h.agent.appLog.begin(), w.h.agent.appLog.end(),
                          "2 前往客户端版本升级") != w.h.agent.appLog.end());
    }
    // Cancel hides only the popup; the help dialog stays.
    QTest::mouseClick(popup->cancelBtn(), Qt::LeftButton);
    QVERIFY(popup->isHidden());
    QVERIFY(w.help()->isVisible());
}

void SettingsHelpDialogsTest::versionCheckIsOfferedOnlyWithAStoreEntry() {
    // With no store entry, the check button is hidden.
    Window w([](testing::ShellHarness& h) { h.shell.storeId.clear(); });
    w.home->displayhalpView();
    QTest::mouseClick(w.help()->halp_aboutGetway_Btn(), Qt::LeftButton);
    QVERIFY(w.help()->halp_aboutGetway_view()->isVisible());
    QVERIFY(w.help()->halp_aboutGetway_view()->checkVersion()->isHidden());
}

// An empty text gives no path, good a real PNG, and missing a path to a file never written in the
// same folder.
void SettingsHelpDialogsTest::deploymentPicturesShowOrHide_data() {
    QTest::addColumn<QString>("qr");       // "", "good" or "missing"
    QTest::addColumn<QString>("product");  // likewise
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("given") << "good"
                           << "good";
    QTest::newRow("unreadable") << "missing"
                                << "missing";
}

void SettingsHelpDialogsTest::deploymentPicturesShowOrHide() {
    QFETCH(QString, qr);
    QFETCH(QString, product);
    QTemporaryDir dir;
    const QString good = dir.filePath("picture.png");
    squarePicture(good);
    // Maps a row's kind to the path passed to the shell.
    auto path = [&](const QString& kind) {
        return kind == "good" ? good : kind == "missing" ? dir.filePath("none.png") : QString();
    };
    Window w([&](testing::ShellHarness& h) {
        h.shell.feedbackQrImage = path(qr);
        h.shell.productImage = path(product);
    });
    w.home->displayhalpView();
    client::FeedbackView* feedback = w.help()->halp_feedback_view();
    // Without a picture the page that asks to scan it is left out: the dialog
    // opens on the about page, its tab first.
    const bool offered = qr == "good";
    // Only a readable QR picture offers the feedback tab and page.
    QCOMPARE(w.help()->halp_feedback_Btn()->isVisible(), offered);
    QCOMPARE(feedback->isVisible(), offered);
    // isVisibleTo checks the parts' own visibility relative to the page, so the check works even
    // while the page itself is hidden.
    for (QLabel* part : {feedback->QRcode(), feedback->QRcodeIcon(), feedback->QRcodeDesc()})
        QCOMPARE(part->isVisibleTo(feedback), offered);
    // Without the feedback page, the about page is shown at once and its tab moves to 144, the
    // first tab's place.
    QCOMPARE(w.help()->halp_aboutGetway_view()->isVisible(), !offered);
    if (!offered)
        QCOMPARE(w.help()->halp_aboutGetway_Btn()->x(), 144);
    QTest::mouseClick(w.help()->halp_aboutGetway_Btn(), Qt::LeftButton);
    QLabel* icon = w.help()->halp_aboutGetway_view()->Icon();
    // No value: the program's own icon; a file that cannot be read: nothing.
    QCOMPARE(icon->isVisible(), product != "missing");
    // The icon drawn from the black test picture shows black at (30, 30).
    if (product == "good")
        QCOMPARE(pixel(w.view, icon, {30, 30}), QColor(Qt::black));
    // The log line is expected exactly in the row where the QR path names a missing file.
    const bool logged =
        std::any_of(w.h.agent.appLog.begin(), w.h.agent.appLog.end(), [](const std::string& line) {
            return line.find("帮助页图片无法读取") != std::string::npos;
        });
    QCOMPARE(logged, qr == "missing");
}

void SettingsHelpDialogsTest::keyboardWorksEveryControl() {
    Window w;
    // Key clicks and focusWidget need the top window active.
    QWidget* top = w.window->window();
    top->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(top));
    client::SetUpsystemView* page = w.system();
    // Space on the title bar's settings button opens the dialog on its tab.
    w.view->titleBarView()->setUpBtn()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w.view->titleBarView()->setUpBtn(), Qt::Key_Space);
    QVERIFY(w.settings()->isVisible());
    // Opening from the keyboard puts the focus on the dialog's selected tab.
    QCOMPARE(QApplication::focusWidget(), w.settings()->setUp_system_Btn());
    // Tab cycles through the dialog's shown controls only.
    QSet<QWidget*> reached;
    // Twelve presses are more than the seven controls expected, so a cycle reaches each of them;
    // comparing sets shows no hidden or other-page control was reached.
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.insert(QApplication::focusWidget());
    }
    const QSet<QWidget*> expected{w.settings()->close_Btn(),
                                  w.settings()->setUp_account_Btn(),
                                  w.settings()->setUp_system_Btn(),
                                  page->soundTipsBtn(),
                                  page->deskTipsBtn(),
                                  page->autoStarUpBtn(),
                                  page->languageBtn()};
    QCOMPARE(reached, expected);
    // Space flips a switch and stores it; Return too.
    page->soundTipsBtn()->setFocus(Qt::TabFocusReason);
    // Focus given for a Tab reason moves the window's focus ring to that control.
    QCOMPARE(w.window->window()->findChild<client::FocusRing*>()->target(), page->soundTipsBtn());
    // Space turns the sound switch off, storing NO, and Return turns it on again, storing YES.
    QTest::keyClick(page->soundTipsBtn(), Qt::Key_Space);
    QCOMPARE(w.stored("SoundTips"), QStringLiteral("NO"));
    QTest::keyClick(page->soundTipsBtn(), Qt::Key_Return);
    QCOMPARE(w.stored("SoundTips"), QStringLiteral("YES"));
    // Return opens the language options (arrow up), which Tab then reaches.
    page->languageBtn()->setFocus(Qt::TabFocusReason);
    // Return opens the options, and Tab then goes from the selector to enBtn and on to zha_Btn.
    QTest::keyClick(page->languageBtn(), Qt::Key_Return);
    QVERIFY(page->languageBtn()->selected());
    QVERIFY(page->zha_Btn()->isVisible());
    QTest::keyClick(page->languageBtn(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), page->enBtn());
    QTest::keyClick(page->enBtn(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), page->zha_Btn());
    // Space on the account tab shows its page.
    w.settings()->setUp_account_Btn()->setFocus(Qt::TabFocusReason);
    // Space on the account tab selects it and shows its page.
    QTest::keyClick(w.settings()->setUp_account_Btn(), Qt::Key_Space);
    QVERIFY(w.settings()->setUp_account_view()->isVisible());
    // A dialog opened over the page has the keys while it is up.
    auto* over = new client::BaseView({0, 0, 720, 480}, w.settings());
    client::BaseStateButton* overClose = over->close_Ato_Btn();
    overClose->setGeometry(10, 10, 14, 14);
    auto* overButton = new BaseButton({40, 40, 80, 30}, over);
    QObject::connect(overClose, &QAbstractButton::clicked, over, &QWidget::hide);
    over->show();
    // While the overlay is shown, the dialog lists only the overlay's controls, close button
    // first.
    QCOMPARE(w.settings()->focusableControls(), (QList<QWidget*>{overClose, overButton}));
    overButton->setFocus(Qt::TabFocusReason);
    // Tab from the last control comes back round to the first.
    QTest::keyClick(overButton, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), overClose);
    // Escape hides only the overlay; the settings dialog stays open.
    QTest::keyClick(overClose, Qt::Key_Escape);
    QVERIFY(over->isHidden());
    QVERIFY(w.settings()->isVisible());
    w.settings()->setUp_account_Btn()->setFocus(Qt::TabFocusReason);
    // Escape closes; the focus goes back to the settings button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(w.settings()->isHidden());
    // Closing with Escape returns the focus to the title-bar button that opens the dialog.
    QCOMPARE(QApplication::focusWidget(), w.view->titleBarView()->setUpBtn());

    // The help dialog: Return on the about tab, the version check, Escape.
    w.h.storeLookup.reply = QByteArray(R"({"results":[{"version":"2.2.1"}]})");
    w.view->titleBarView()->problemBtn()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w.view->titleBarView()->problemBtn(), Qt::Key_Return);
    QVERIFY(w.help()->isVisible());
    // Opened from the keyboard, the help dialog focuses its selected feedback tab; Tab reaches the
    // about tab, and Return selects it.
    QCOMPARE(QApplication::focusWidget(), w.help()->halp_feedback_Btn());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.help()->halp_aboutGetway_Btn());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(w.help()->halp_aboutGetway_view()->isVisible());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // On the about page, Tab reaches the check button.
    QCOMPARE(QApplication::focusWidget(), w.help()->halp_aboutGetway_view()->checkVersion());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    client::VersionsTipsView* popup = w.view->versionsTipsView();
    QTRY_VERIFY(popup->isVisible());
    // The popup has the keys: Escape closes it, not the dialog.
    QTRY_VERIFY(popup->isAncestorOf(QApplication::focusWidget()));
    // Escape inside the popup closes only the popup.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(popup->isHidden());
    QVERIFY(w.help()->isVisible());
    w.help()->halp_aboutGetway_Btn()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Escape on a help tab closes the help dialog.
    QVERIFY(w.help()->isHidden());

    // An option chosen from the keyboard switches the language.
    w.home->displaysetUpView();
    // The system tab is selected again, because the account tab was left selected earlier.
    QTest::mouseClick(w.settings()->setUp_system_Btn(), Qt::LeftButton);
    page->languageBtn()->setFocus(Qt::TabFocusReason);
    // Space opens the options, and two Tabs go through enBtn to zha_Btn.
    QTest::keyClick(page->languageBtn(), Qt::Key_Space);
    QTest::keyClick(page->languageBtn(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), page->zha_Btn());
    // Return on zha_Btn stores en, as a click would.
    QTest::keyClick(page->zha_Btn(), Qt::Key_Return);
    QCOMPARE(w.stored("Language"), QStringLiteral("en"));
    // The dialog stays, the keyboard back on the selector.
    QVERIFY(w.settings()->isVisible());
    // After the switch the focus returns to the selector while the dialog stays open.
    QCOMPARE(QApplication::focusWidget(), page->languageBtn());
    // Resets the shared bundle for the next test.
    language("zh-Hans");
}

void SettingsHelpDialogsTest::focusRingShowsOnlyAfterTheKeyboard_data() {
    QTest::addColumn<QString>("dialog");
    QTest::newRow("settings") << QStringLiteral("settings");
    QTest::newRow("help") << QStringLiteral("help");
}

// A dialog opened with the mouse hands its first control the focus without a
// ring; the first Tab brings the ring out, and a dialog opened from the
// keyboard shows it at once.
void SettingsHelpDialogsTest::focusRingShowsOnlyAfterTheKeyboard() {
    QFETCH(QString, dialog);
    Window w;
    QWidget* top = w.window->window();
    top->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(top));
    // The row picks the dialog, the title-bar button that opens it, and the control that gets the
    // focus first.
    const bool settings = dialog == "settings";
    client::BaseStateButton* opener =
        settings ? w.view->titleBarView()->setUpBtn() : w.view->titleBarView()->problemBtn();
    QWidget* shownDialog = settings ? static_cast<QWidget*>(w.settings()) : w.help();
    QWidget* first = settings ? static_cast<QWidget*>(w.settings()->setUp_system_Btn())
                              : w.help()->halp_feedback_Btn();
    // The window has one focus ring, whose target is the control it currently surrounds.
    auto* ring = top->findChild<client::FocusRing*>();
    QVERIFY(ring);
    // The pixel in the middle of the left side of a ring around `control` (around
    // the frame a drawn control names).
    auto ringed = [&](QWidget* control) {
        // A BaseView names the frame its ring surrounds; other widgets use their whole rectangle.
        auto* drawn = qobject_cast<client::BaseView*>(control);
        const QRect frame = drawn ? drawn->focusRingRect() : control->rect();
        // Samples two pixels left of the frame's left edge, at its vertical centre.
        const QPoint at = control->mapTo(top, QPoint(frame.left() - 2, frame.center().y()));
        const QColor seen(top->grab().toImage().pixel(at));
        const QColor accent = client::style::kAccent;
        // Each channel may differ from the accent by less than 40, which lets blended edge pixels
        // pass.
        return std::abs(seen.red() - accent.red()) < 40 &&
               std::abs(seen.green() - accent.green()) < 40 &&
               std::abs(seen.blue() - accent.blue()) < 40;
    };

    QTest::mouseClick(opener, Qt::LeftButton);
    QVERIFY(shownDialog->isVisible());
    // Opened by mouse, the first control has the focus but the ring has no target and is not
    // drawn.
    QCOMPARE(QApplication::focusWidget(), first);
    QCOMPARE(ring->target(), nullptr);
    QVERIFY(!ringed(first));
    // Screenshots are saved for people to look at; nothing compares them.
    testing::saveScreenshot(*top, QStringLiteral("%1_opened_by_mouse").arg(dialog));

    QTest::keyClick(first, Qt::Key_Tab);
    QWidget* next = QApplication::focusWidget();
    // Tab moves the focus to another control inside the dialog, and the ring appears around it.
    QVERIFY(next != first && shownDialog->isAncestorOf(next));
    QVERIFY(ring->target());
    QVERIFY(ringed(next));
    testing::saveScreenshot(*top, QStringLiteral("%1_opened_by_mouse_then_tab").arg(dialog));

    // Escape closes; opened again from the keyboard the ring is there at once.
    QTest::keyClick(next, Qt::Key_Escape);
    QVERIFY(shownDialog->isHidden());
    opener->setFocus(Qt::TabFocusReason);
    // Opened by Space, the ring surrounds the first control at once.
    QTest::keyClick(opener, Qt::Key_Space);
    QVERIFY(shownDialog->isVisible());
    QCOMPARE(QApplication::focusWidget(), first);
    QCOMPARE(ring->target(), first);
    QVERIFY(ringed(first));
    testing::saveScreenshot(*top, QStringLiteral("%1_opened_by_keyboard").arg(dialog));
    // A mouse press puts the keyboard aside again: closed and reopened by
    // mouse, no ring.
    QTest::keyClick(first, Qt::Key_Escape);
    // Closed by Escape and reopened by mouse, the ring is gone again.
    QTest::mouseClick(opener, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), first);
    QCOMPARE(ring->target(), nullptr);
    QVERIFY(!ringed(first));
}

void SettingsHelpDialogsTest::noTextClippedInEitherLanguage_data() {
    QTest::addColumn<QString>("code");
    QTest::newRow("zh-Hans") << "zh-Hans";
    QTest::newRow("en") << "en";
}

void SettingsHelpDialogsTest::noTextClippedInEitherLanguage() {
    QFETCH(QString, code);
    // Both the shared bundle and the stored language are set to the row's language.
    language(code);
    Window w({}, code);
    // Shown, as a user sees them (hidden views are laid out when first shown).
    w.home->displaysetUpView();
    w.home->displayswitchSetUpView(w.settings()->setUp_account_Btn());
    w.home->displayhalpView();
    w.help()->halp_aboutGetway_view()->show();
    w.help()->halp_commonProblem_view()->show();
    // The delegate's bundle must be in the row's language, or the texts measured would be the
    // other language's.
    QCOMPARE(w.h.delegate->bundle().getLanguages(), code);
    // ClipCheck collects every clipped text, so one run reports all of them together.
    testing::ClipCheck fit;
    SetUpView* settings = w.settings();
    HalpView* help = w.help();
    for (SwitchButton* tab :
         {settings->setUp_account_Btn(), settings->setUp_system_Btn(), help->halp_feedback_Btn(),
          help->halp_aboutGetway_Btn(), help->halp_commonProblem_Btn()})
        fit.button("tab", tab);
    client::SetUpsystemView* page = w.system();
    for (QLabel* label : {page->label1(), page->label2(), page->label3(), page->label4(),
                          page->label5(), page->label6()})
        fit.label("system page", label);
    // The row titles end before their switches.
    for (auto [title, toggle] : {std::pair{page->label2(), page->soundTipsBtn()},
                                 std::pair{page->label3(), page->deskTipsBtn()},
                                 std::pair{page->label4(), page->autoStarUpBtn()}})
        fit.label("switch row", title, toggle->x());
    // The selector's value label must fit as well as the two options.
    QLabel* value = page->languageBtn()->internationalNumber();
    fit.label("language value", value);
    for (BaseButton* option : {page->enBtn(), page->zha_Btn()}) fit.button("option", option);
    client::SetUpAccountView* acc = settings->setUp_account_view();
    for (QLabel* label :
         {acc->base_title(), acc->username_title(), acc->username(), acc->password_title(),
          acc->password(), acc->email_title(), acc->phone_title(), acc->phone(), acc->otehr_title(),
          acc->company_title(), acc->company()})
        fit.label("account page", label);
    fit.button("change password", acc->changePasswordBtn());
    fit.button("verify phone", acc->checkPhoneBtn());
    // Links do not run into the page's edge.
    for (BaseButton* link : {acc->changePasswordBtn(), acc->checkPhoneBtn()})
        QVERIFY(link->geometry().right() < acc->width());
    client::FeedbackView* feedback = help->halp_feedback_view();
    fit.label("QR caption", feedback->QRcodeDesc());
    // The caption must end inside the page, and the icon must not start left of it.
    QVERIFY(feedback->QRcodeDesc()->geometry().right() < feedback->width());
    QVERIFY(feedback->QRcodeIcon()->x() >= 0);
    client::AboutGetway* about = help->halp_aboutGetway_view();
    fit.label("product name", about->introductionDesc());
    fit.label("version", about->version());
    fit.button("check for updates", about->checkVersion());
    client::CommonProblemView* faq = help->halp_commonProblem_view();
    for (QLabel* label : {faq->systemtitle(), faq->aboutSystem(), faq->aboutSystemLabel(),
                          faq->nettitle(), faq->aboutNet(), faq->aboutNetLabel()})
        fit.label("common problems", label, std::min(label->width(), faq->width() - label->x()));
    // On failure, every clipped text is printed, one per line.
    QVERIFY2(fit.clipped.isEmpty(), qPrintable(fit.clipped.join("\n")));
    // Resets the shared bundle for the next test.
    language("zh-Hans");
}

void SettingsHelpDialogsTest::screenshots_data() {
    QTest::addColumn<QString>("code");
    QTest::newRow("zh-Hans") << "zh-Hans";
    QTest::newRow("en") << "en";
}

void SettingsHelpDialogsTest::screenshots() {
    QFETCH(QString, code);
    language(code);
    QTemporaryDir dir;
    // A stand-in QR code: a chequered square.
    const QString qrPath = dir.filePath("qr.png");
    // A chequered pattern of 10-pixel squares: (x / 10 + y / 10) % 2 gives 1 (white) at (15, 3)
    // and 0 (black) at (15, 12).
    QImage qr(110, 110, QImage::Format_RGB32);
    for (int y = 0; y < 110; ++y)
        for (int x = 0; x < 110; ++x)
            qr.setPixel(x, y, (x / 10 + y / 10) % 2 ? 0xffffffff : 0xff000000);
    qr.save(qrPath);
    // The QR path is set before the controller starts, so the feedback page is offered.
    Window w([&](testing::ShellHarness& h) { h.shell.feedbackQrImage = qrPath; }, code);
    QCOMPARE(w.h.delegate->bundle().getLanguages(), code);
    QWidget& shot = *w.view;
    // Screenshot names end in zh or en.
    const QString lang = code == "en" ? "en" : "zh";
    w.home->displaysetUpView();
    testing::saveScreenshot(shot, "settings_system_" + lang);
    QTest::mouseClick(w.system()->languageBtn(), Qt::LeftButton);
    testing::saveScreenshot(shot, "settings_language_" + lang);
    QTest::mouseClick(w.settings()->setUp_account_Btn(), Qt::LeftButton);
    testing::saveScreenshot(shot, "settings_account_" + lang);
    w.home->displaysetUpView();
    w.home->displayhalpView();
    testing::saveScreenshot(shot, "help_feedback_" + lang);
    QTest::mouseClick(w.help()->halp_aboutGetway_Btn(), Qt::LeftButton);
    testing::saveScreenshot(shot, "help_about_" + lang);
    // The popup is shot in both of its states, status 0 and status 1.
    for (int status : {0, 1}) {
        w.view->versionsTipsView()->setVersionStatus(status);
        testing::saveScreenshot(shot, QStringLiteral("help_version%1_%2").arg(status).arg(lang));
    }
    w.view->versionsTipsView()->hide();
    // The hidden common-problems page, shown by hand.
    w.home->displayswitchHalpView(w.help()->halp_commonProblem_Btn());
    w.help()->halp_commonProblem_Btn()->show();
    testing::saveScreenshot(shot, "help_common_problems_" + lang);
    // Resets the shared bundle for the next test.
    language("zh-Hans");
}

// Widgets are tested, so a full GUI application is created.
QTEST_MAIN(SettingsHelpDialogsTest)
#include "test_settings_help_dialogs.moc"
