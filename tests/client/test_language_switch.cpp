// The language switch: lookups through the chosen table, both tables complete,
// and a switch re-titles the tray menu, the main menu, the window and its view.
#include <QtTest>

#include "client/bundle_new.h"
#include "client/login_view_controller.h"
#include "client/main_menu.h"
#include "tests/client/fakes.h"

using namespace mirel;
using namespace mirel::testing;
using client::localizedString;

// Each private slot runs as its own test case, in the order declared, under the application that
// QTEST_MAIN creates.
class LanguageSwitchTest : public QObject {
    Q_OBJECT
  private slots:
    void bothTablesHoldTheSameKeys();
    void lookupFollowsTheChosenTable();
    void switchRetitlesTrayMenuMainMenuWindowAndView();
    void viewDrawnBeforeASwitchElsewhereRedrawsBeforeItAppears();
    void shortMainMenuIsRetitledAsFarAsItGoes();
};

void LanguageSwitchTest::bothTablesHoldTheSameKeys() {
    QStringList zh = client::BundleNew::tableKeys("zh-Hans");
    QStringList en = client::BundleNew::tableKeys("en");
    zh.sort();
    en.sort();
    // This guards against two empty tables passing the comparison. Sorting first makes the order
    // of keys in each table irrelevant.
    QVERIFY(!zh.isEmpty());
    QCOMPARE(zh, en);
}

void LanguageSwitchTest::lookupFollowsTheChosenTable() {
    // "en-US" is given as the system language, so no table matches it exactly. The first lookup
    // shows the fallback to the "en" table.
    client::BundleNew bundle(QStringLiteral("en-US"));
    // Before any choice the system's language answers ("en-US" finds "en").
    QCoreApplication::installTranslator(&bundle);
    QCOMPARE(localizedString("帮助"), QStringLiteral("Help"));
    QCoreApplication::removeTranslator(&bundle);

    bundle.setLanguages("zh-Hans");
    QCOMPARE(bundle.getLanguages(), QStringLiteral("zh-Hans"));
    // The keys themselves are the Chinese text, so the zh-Hans table returns each key unchanged.
    QCOMPARE(localizedString("帮助"), QStringLiteral("帮助"));
    bundle.setLanguages("en");
    QCOMPARE(localizedString("帮助"), QStringLiteral("Help"));
    QCOMPARE(localizedString("打开Corvane网络客户端"),
             QStringLiteral("Open Corvane Network Client"));
    // A key the table lacks shows the key.
    QCOMPARE(localizedString("没有这个键"), QStringLiteral("没有这个键"));
    // A code without a table leaves the system's choice.
    bundle.setLanguages("fr");
    // An unknown code clears the stored choice to an empty string instead of keeping the previous
    // "en". Lookups then fall back to the system language.
    QCOMPARE(bundle.getLanguages(), QString());
    QCOMPARE(localizedString("帮助"), QStringLiteral("Help"));
}

// The harness starts in zh-Hans, which the Chinese titles checked before the switch confirm. Other
// tests in this class and the other file rely on the same default.
void LanguageSwitchTest::switchRetitlesTrayMenuMainMenuWindowAndView() {
    ShellHarness h;
    QCoreApplication::setApplicationVersion(h.shell.shortVersion);
    auto& app = h.makeDelegate();
    app.applicationDidFinishLaunching();
    auto* window = app.loginWindow();
    auto* controller = window->mainViewController();
    auto* view = controller->mainView();
    QCOMPARE(view->loginBtn()->defaultTitle(), QStringLiteral("登录"));
    QCOMPARE(view->tableView()->count(), 2);
    QCOMPARE(view->tableView()->item(0)->text(), QStringLiteral("中文"));
    QCOMPARE(window->window()->windowTitle(), QStringLiteral("登陆界面"));
    QCOMPARE(h.statusItem()->itemTitle(1), QStringLiteral("退出Corvane网络客户端"));
    // The short wait lets the event loop paint the window before grab() takes the screenshot for
    // the artefacts folder.
    QTest::qWait(20);
    window->window()->grab().save(QStringLiteral(MIREL_TEST_ARTEFACTS "/login_zh-Hans.png"));

    // The user opens the language list and picks English.
    QTest::mouseClick(view->languageSelectBtn(), Qt::LeftButton);
    QVERIFY(view->languageSelectBgview()->isVisible());
    QListWidget* list = view->tableView();
    // The click goes to the list's viewport at the centre of item 1's rectangle, because that is
    // where a real click on the row lands.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    QVERIFY(!view->languageSelectBgview()->isVisible());
    // The pick closes the language list and leaves nothing selected, so the same row can be picked
    // again later.
    QVERIFY(list->selectedItems().isEmpty());
    QCOMPARE(h.settings->value("Language").toString(), QStringLiteral("en"));
    QCOMPARE(h.statusItem()->itemTitle(0), QStringLiteral("Open Corvane Network Client"));
    QCOMPARE(h.statusItem()->itemTitle(1), QStringLiteral("Quit Corvane Network Client"));
    // Index 1 is the Edit menu and its action 8 is "Select All", the same positions
    // retitleMainMenu covers in the last test.
    QCOMPARE(app.mainMenu().actions()[1]->menu()->title(), QStringLiteral("Edit"));
    QCOMPARE(app.mainMenu().actions()[1]->menu()->actions()[8]->text(),
             QStringLiteral("Select All"));
    QCOMPARE(view->loginBtn()->defaultTitle(), QStringLiteral("Sign In"));
    QCOMPARE(view->rememberPasswordCheckBox()->text()->text(), QStringLiteral("Save password"));
    QCOMPARE(view->tableView()->item(0)->text(), QStringLiteral("中文"));
    // QTRY polls, because the window title can change only after queued events run. The button and
    // checkbox are checked directly just above.
    QTRY_COMPARE(window->window()->windowTitle(), QStringLiteral("Sign In"));
    QCOMPARE(controller->Languages(), QStringLiteral("en"));
    QTest::qWait(20);
    window->window()->grab().save(QStringLiteral(MIREL_TEST_ARTEFACTS "/login_en.png"));

    // A main window made later draws in the new language from the start.
    app.goHomeWindow();
    QTRY_COMPARE(app.homeWindow()->window()->windowTitle(),
                 QStringLiteral("Corvane Network Client"));

    // And back.
    QVERIFY(!controller->tableViewShouldSelectRow(0));
    QCOMPARE(h.statusItem()->itemTitle(0), QStringLiteral("打开Corvane网络客户端"));
    QCOMPARE(app.mainMenu().actions()[0]->menu()->actions()[4]->text(),
             QStringLiteral("退出Corvane网络客户端"));
    QCOMPARE(view->loginBtn()->defaultTitle(), QStringLiteral("登录"));
    QTRY_COMPARE(app.homeWindow()->window()->windowTitle(), QStringLiteral("Corvane网络客户端"));
}

void LanguageSwitchTest::viewDrawnBeforeASwitchElsewhereRedrawsBeforeItAppears() {
    ShellHarness h;
    auto& app = h.makeDelegate();
    app.applicationDidFinishLaunching();
    auto* controller = app.loginWindow()->mainViewController();
    app.loginWindow()->window()->hide();
    QCOMPARE(controller->Languages(), QStringLiteral("zh-Hans"));

    // Switched elsewhere (the main window's setting) without telling this view.
    app.preferenceModel().setLanguage("en");
    app.bundle().setLanguages("en");
    app.loginWindow()->showWindow();
    QCOMPARE(controller->Languages(), QStringLiteral("en"));
    QCOMPARE(controller->mainView()->loginBtn()->defaultTitle(), QStringLiteral("Sign In"));
}

void LanguageSwitchTest::shortMainMenuIsRetitledAsFarAsItGoes() {
    client::BundleNew bundle(QStringLiteral("zh-Hans"));
    bundle.setLanguages("en");
    QMenuBar bar;
    QMenu* program = bar.addMenu("x");
    program->addAction("a");
    program->addAction("b");
    QMenu* edit = bar.addMenu("y");
    for (int i = 0; i < 12; ++i) edit->addAction(QString::number(i));
    client::retitleMainMenu(bar);
    QCOMPARE(program->title(), QStringLiteral("Corvane Network Client"));
    QCOMPARE(program->actions()[0]->text(), QStringLiteral("About Corvane Network Client"));
    QCOMPARE(edit->title(), QStringLiteral("Edit"));
    QCOMPARE(edit->actions()[8]->text(), QStringLiteral("Select All"));
    // Only positions up to 8 in Edit are renamed. Item 9 keeps the label "9" it was given in the
    // loop.
    QCOMPARE(edit->actions()[9]->text(), QStringLiteral("9"));  // beyond the list: untouched
    QCOMPARE(bar.actions().size(), 2);                          // no help menu made up

    // A help menu gets only its title.
    QMenu* help = bar.addMenu("z");
    help->addAction("keep");
    // A second pass over the same bar is allowed. The new third menu is treated as Help and only
    // its title changes.
    client::retitleMainMenu(bar);
    QCOMPARE(help->title(), QStringLiteral("Help"));
    QCOMPARE(help->actions()[0]->text(), QStringLiteral("keep"));
}

QTEST_MAIN(LanguageSwitchTest)
#include "test_language_switch.moc"
