// The windows on their own parts, without an application delegate: every switch
// between the login and main windows and every quit they ask for reaches the
// program through the WindowSwitcher they were handed, and only there.
#include <QMenuBar>
#include <QtTest>
#include <string>
#include <vector>

#include "client/agent_callback_relay.h"
#include "client/bundle_new.h"
#include "client/home_window_controller.h"
#include "client/login_window_controller.h"
#include "client/models/preference_model.h"
#include "client/window_switcher.h"
#include "tests/client/fakes.h"

using namespace mirel;
using namespace mirel::testing;

namespace {

// Keeps every request a window makes, as one string each and in the order made, so a test can
// compare the whole list at once and see both a missing request and an extra one.
class RecordingSwitcher : public client::WindowSwitcher {
  public:
    void goLoginWindow() override { asked.push_back("login"); }
    void goHomeWindow() override { asked.push_back("home"); }
    // The result code goes into the string, so two refusals with different codes are kept as two
    // different requests.
    void goLoginWindowAfterRefusal(std::int64_t result) override {
        asked.push_back("login after " + std::to_string(result));
    }
    void closeApp() override { asked.push_back("quit"); }
    std::vector<std::string> asked;
};

// Everything a window uses, each part a fake or the real small object.
struct Parts {
    // Runs before any window exists, so these values are already in place when a window built from
    // these parts first reads them.
    Parts() {
        settings.setValue("isSelectAgreement", "YES");
        shell.bundleIdentifier = QStringLiteral("com.example.velmora");
        shell.shortVersion = QStringLiteral("2.2.1");
    }
    // Each call builds a new bundle of references to the same members, so the login window, the
    // home window and their panes all share one agent, one settings store and one switcher.
    client::BaseViewController::Uses base() { return {agent, relay, preferences, bundle}; }
    client::PreferencePanesManger::Uses panes() {
        return {shell, urls, lookup, client::AppLogger(agent), [] { return nullptr; }};
    }
    client::LoginWindowController::Uses login() {
        return {menu, {base(), windows, credentials, secrets, notifier, urls, shell, panes()}};
    }
    client::HomeWindowController::Uses home() {
        return {menu, {base(), windows, credentials, secrets, notifier, shell, panes(), nullptr}};
    }

    Journal journal;
    // The settings file lives in this directory, so every test starts from an empty file; the
    // directory must be declared before the settings that use its path.
    QTemporaryDir dir;
    QSettings settings{dir.filePath("settings.ini"), QSettings::IniFormat};
    // The relay outlives the agent's reply threads, which the agent joins.
    client::AgentCallbackRelay relay;
    // Declared after the journal it records into, so the journal is built before the agent and
    // removed after it.
    FakeAgent agent{journal};
    FakePreferredLanguages languages;
    FakeLoginItems loginItems;
    // The settings, language and login-item fakes are declared above this member, because it takes
    // them when it is built.
    client::PreferenceModel preferences{settings, languages, loginItems,
                                        QStringLiteral("com.example.velmora")};
    client::BundleNew bundle{QStringLiteral("zh-Hans")};
    client::SignInCredentials credentials;
    FakeSecretStore secrets;
    FakeNotifier notifier{journal};
    FakeUrlOpener urls;
    FakeStoreLookup lookup;
    client::ShellSettings shell;
    QMenuBar menu;
    RecordingSwitcher windows;
};

using Asked = std::vector<std::string>;

// Shows the login window and signs in as "alice" of "box-7" with `password`.
client::LoginViewController* signIn(client::LoginWindowController& window,
                                    const QString& password) {
    window.showWindow();
    client::LoginViewController* login = window.mainViewController();
    client::LoginView* view = login->mainView();
    view->accountTextView()->textField()->setText(QStringLiteral("alice"));
    view->passwordTextView()->textField()->setText(password);
    view->companyCodeTextView()->textField()->setText(QStringLiteral("box-7"));
    // The reply may arrive after this call returns, so callers wait with QTRY macros instead of
    // checking straight away.
    login->login();
    return login;
}

}  // namespace

class WindowSwitchingTest : public QObject {
    Q_OBJECT
  private slots:
    void signInAsksForTheMainWindowOnce();
    void refusedSignInAsksForNothing();
    void quitQuestionsAskTheProgramToEnd();
    void logoutAsksForTheLoginWindowAfterTheAgentsLogout();
    void minimiseHidesTheMainWindowWithoutAskingTheProgram();
};

void WindowSwitchingTest::signInAsksForTheMainWindowOnce() {
    Parts parts;
    parts.agent.loginReply = R"({"code": 200, "message": "Success"})";
    client::LoginWindowController window(parts.login());
    signIn(window, QStringLiteral("pw-1"));

    QTRY_COMPARE(parts.windows.asked, Asked{"home"});
    // The switch comes after what the main window reads was kept.
    QCOMPARE(parts.credentials.account(), std::string("alice"));
    QCOMPARE(parts.credentials.password(), std::string("pw-1"));
    QCOMPARE(parts.preferences.account(), QStringLiteral("alice"));
    // The second comparison, after a short wait, shows that no second request for the main window
    // comes in late.
    QTest::qWait(20);
    QCOMPARE(parts.windows.asked, Asked{"home"});
}

void WindowSwitchingTest::refusedSignInAsksForNothing() {
    Parts parts;
    // With code 403 the sign-in is refused, so neither a window request nor saved credentials
    // should follow.
    parts.agent.loginReply = R"({"code": 403, "message": "wrong"})";
    client::LoginWindowController window(parts.login());
    client::LoginViewController* login = signIn(window, QStringLiteral("wrong"));

    // The test first waits for the sign-in to finish, then waits 20 ms more, so a request sent
    // late would still be caught.
    QTRY_VERIFY(!login->isSigningIn());
    QTest::qWait(20);
    QVERIFY(parts.windows.asked.empty());
    QVERIFY(parts.credentials.isEmpty());
}

void WindowSwitchingTest::quitQuestionsAskTheProgramToEnd() {
    Parts parts;
    {
        client::LoginWindowController window(parts.login());
        emit window.mainViewController()->mainView()->pushLoginView()->quitRequested();
        QCOMPARE(parts.windows.asked, Asked{"quit"});
    }
    client::HomeWindowController window(parts.home());
    emit window.mainViewController()->mainView()->pushLoginView()->quitRequested();
    QCOMPARE(parts.windows.asked, (Asked{"quit", "quit"}));
}

void WindowSwitchingTest::logoutAsksForTheLoginWindowAfterTheAgentsLogout() {
    Parts parts;
    // The credentials are stored first, so the empty check at the end shows that logging out
    // cleared them.
    parts.credentials.remember("alice", "pw-1", "box-7");
    client::HomeWindowController window(parts.home());
    window.showWindow();
    client::HomeViewController* home = window.mainViewController();
    QVERIFY(parts.windows.asked.empty());

    // Both checks below run without waiting, so the agent's logout and the request for the login
    // window must have happened by the time this call returns.
    home->accountLogOut();
    QCOMPARE(parts.agent.logouts, 1);
    QCOMPARE(parts.windows.asked, Asked{"login"});
    // The password for logging in again went with the session.
    QVERIFY(parts.credentials.isEmpty());
}

void WindowSwitchingTest::minimiseHidesTheMainWindowWithoutAskingTheProgram() {
    Parts parts;
    client::HomeWindowController window(parts.home());
    window.showWindow();
    // The click is only sent after the window is shown on screen, because a click on a window that
    // is not yet shown may never be delivered.
    QVERIFY(QTest::qWaitForWindowExposed(window.window()));
    QTest::mouseClick(window.mainViewController()->mainView()->titleBarView()->minBtn(),
                      Qt::LeftButton);
    QTRY_VERIFY(!window.window()->isVisible());
    QVERIFY(parts.windows.asked.empty());
}

QTEST_MAIN(WindowSwitchingTest)
#include "test_window_switching.moc"
