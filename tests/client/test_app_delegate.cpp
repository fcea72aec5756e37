// The application delegate: launch order, window switching, callbacks to live
// controllers only, and the quit clean-up.
#include <QtTest>
#include <algorithm>
#include <thread>

#include "client/agent_callback_relay.h"
#include "client/bundle_new.h"
#include "client/login_view_controller.h"
#include "tests/client/fakes.h"

using namespace mirel;
using namespace mirel::testing;
using client::vpn_status::Connected;
using client::vpn_status::Connecting;
using client::vpn_status::Disconnected;
using client::vpn_status::Disconnecting;
using client::vpn_status::NoConfiguration;
using client::vpn_status::Reasserting;

namespace {

// Index of the first journal entry that starts with `prefix`, or -1.
int indexOf(const Journal& journal, const std::string& prefix) {
    for (std::size_t i = 0; i < journal.size(); ++i) {
        // rfind with a start position of 0 can only match at position 0, so this is a starts-with
        // test; an empty prefix would match the first entry.
        if (journal[i].rfind(prefix, 0) == 0)
            return int(i);
    }
    return -1;
}

// Counts every entry that starts with the prefix, using the same rfind test as indexOf. A prefix
// such as "quit" would also count any longer entry that begins with it.
int countOf(const Journal& journal, const std::string& prefix) {
    return int(std::count_if(journal.begin(), journal.end(),
                             [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
}

// A login view controller that records the results it receives.
class RecordingLogin : public client::LoginViewController {
  public:
    using LoginViewController::LoginViewController;
    // Stores each JSON string exactly as delivered, so a test can tell which receiver got which
    // result and how many times.
    void handleLogin(const QString& json) override { received << json; }
    QStringList received;
};

}  // namespace

class AppDelegateTest : public QObject {
    Q_OBJECT
  private slots:
    void launchCallsInDocumentedOrderWithDocumentedArguments();
    void deviceUuidIsCreatedBeforeTheAgentAndReusedLater();
    void missingStoreDirectoryIsReportedNotPassedEmpty();
    void windowSwitchToTheCurrentWindowChangesNothing();
    void trayEntriesOpenAndQuit();
    void agentResultsReachOnlyLiveControllers();
    void quitWhileLoginWindowIsCurrentDoesNothingButQuit();
    void quitCleanupPerConnectionStatus_data();
    void quitCleanupPerConnectionStatus();
    void quitCleanupGivesUpOnAStuckTunnelWithinItsBound();
    void closingTheLoginWindowRunsTheCleanupBeforeTheEnd();
    void closingTheMainWindowOnlyHidesItWhenATrayExists();
};

void AppDelegateTest::launchCallsInDocumentedOrderWithDocumentedArguments() {
    ShellHarness h;
    h.makeDelegate().applicationDidFinishLaunching();

    // The journal below is compared whole, so any added, dropped or reordered call fails the test.
    // The config call must carry the uuid read back from settings, which ties it to the value the
    // delegate stored.
    const std::string uuid = h.settings->value("uuid").toString().toStdString();
    const std::string store = h.dir.filePath("state").toStdString();
    const std::string config = h.dir.filePath("config.json").toStdString();
    const Journal expected = {
        "notifier.requestAuthorization",
        "tray.addItem(打开Corvane网络客户端)",
        "tray.addItem(退出Corvane网络客户端)",
        "agent.SetTimeout(30)",
        "agent.SetStoreDir(" + store + ",true,0)",
        "agent.SetConfigFilePath(" + config + "," + uuid + ")",
    };
    QCOMPARE(h.journal, expected);
    QVERIFY(h.statusItem()->hasImage);
    QVERIFY(h.delegate->loginWindow() != nullptr);
    QCOMPARE(h.delegate->currentWindow(), h.delegate->loginWindow());
    QVERIFY(h.delegate->loginWindow()->window()->isVisible());
    // The login view's load applied the language, which re-titled the tray menu.
    QCOMPARE(h.statusItem()->itemTitle(0), QStringLiteral("打开Corvane网络客户端"));
}

void AppDelegateTest::deviceUuidIsCreatedBeforeTheAgentAndReusedLater() {
    ShellHarness h;
    // A fresh harness has no "uuid" key, so the value checked below can only come from initForSDK
    // itself.
    QVERIFY(!h.settings->contains("uuid"));
    h.makeDelegate().initForSDK();
    const QString first = h.settings->value("uuid").toString();
    // Thirty-six characters in upper case fits the usual hyphenated UUID text form, though the
    // test checks only the length and the case.
    QCOMPARE(first.size(), 36);
    QCOMPARE(first, first.toUpper());
    QVERIFY(indexOf(h.journal, "agent.SetConfigFilePath(" +
                                   h.dir.filePath("config.json").toStdString() + "," +
                                   first.toStdString() + ")") >= 0);

    // reset drops the first delegate but keeps the settings, so the second initForSDK must find
    // the stored value and reuse it rather than make a new one.
    h.reset();
    h.journal.clear();
    h.makeDelegate().initForSDK();
    QVERIFY(indexOf(h.journal, "agent.SetConfigFilePath(") >= 0);
    // This relies on the config call being the last journal entry that initForSDK writes.
    QVERIFY(h.journal.back().find(first.toStdString()) != std::string::npos);
}

void AppDelegateTest::missingStoreDirectoryIsReportedNotPassedEmpty() {
    const QString systemError = QStringLiteral("cannot create /nope: Permission denied");
    const QString title = QStringLiteral("无法创建日志目录");
    const QString text = QStringLiteral("日志目录无法创建说明");
    // The notification says it in words, in the chosen language, from keys of
    // both tables; the system's own error goes to the log only.
    for (const QString& language : {QStringLiteral("zh-Hans"), QStringLiteral("en")}) {
        // Any "Localisation: no entry" warning now fails the test, so a lookup of a missing key is
        // caught even when some text is still shown.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^Localisation: no entry")));
        for (const QString& key : {title, text})
            QVERIFY2(client::BundleNew::tableKeys(language).contains(key), qPrintable(key));
        ShellHarness h;
        auto& app = h.makeDelegate();
        app.bundle().setLanguages(language);
        // An empty path together with an error text is how the fake reports that the directory
        // could not be made.
        h.storeDirectory->result = {{}, systemError};
        // QtTest fails the test if this critical message is not emitted, so the system error must
        // reach the log word for word.
        QTest::ignoreMessage(
            QtCriticalMsg, qPrintable("Start-up: no directory for the log files: " + systemError));
        app.initForSDK();
        // On failure the store directory call is skipped altogether rather than made with an empty
        // path.
        QCOMPARE(indexOf(h.journal, "agent.SetStoreDir"), -1);
        QCOMPARE(int(h.notifier->posted.size()), 1);
        const auto& [shownTitle, shownText] = h.notifier->posted[0];
        QCOMPARE(shownTitle, client::localizedString(title));
        QCOMPARE(shownText, client::localizedString(text));
        // In English the shown text must differ from its key, which proves a translation was used.
        // In zh-Hans the key may itself be the shown text.
        QVERIFY(shownText != text || language == QStringLiteral("zh-Hans"));
        QVERIFY2(!shownText.contains(QStringLiteral("/nope")) &&
                     !shownText.contains(QStringLiteral("Permission denied")),
                 qPrintable(shownText));
        // The rest of the start-up still happens.
        QVERIFY(indexOf(h.journal, "agent.SetConfigFilePath") >= 0);
    }
}

void AppDelegateTest::windowSwitchToTheCurrentWindowChangesNothing() {
    ShellHarness h;
    auto& app = h.makeDelegate();
    app.applicationDidFinishLaunching();
    auto* login = app.loginWindow();
    // Switching to the window that is already current must not build a new login controller.
    app.goLoginWindow();
    QCOMPARE(app.loginWindow(), login);

    app.goHomeWindow();
    auto* home = app.homeWindow();
    QVERIFY(home != nullptr);
    QCOMPARE(app.currentWindow(), home);
    QVERIFY(home->window()->isVisible());
    QVERIFY(!login->window()->isVisible());
    // The login controller stays alive with its view while the main window is current.
    QCOMPARE(app.loginWindow(), login);
    app.goHomeWindow();
    QCOMPARE(app.homeWindow(), home);

    // Going back to the login window builds a new controller rather than reusing the one kept
    // alive while home was current.
    app.goLoginWindow();
    QVERIFY(app.loginWindow() != login);
    QCOMPARE(app.currentWindow(), app.loginWindow());
    QVERIFY(!home->window()->isVisible());
}

void AppDelegateTest::trayEntriesOpenAndQuit() {
    ShellHarness h;
    auto& app = h.makeDelegate();
    app.applicationDidFinishLaunching();
    app.loginWindow()->window()->hide();
    // Entry 0 of the tray menu and a click on the tray icon itself must both show a hidden login
    // window again.
    h.statusItem()->actions[0]();
    QVERIFY(app.loginWindow()->window()->isVisible());
    app.loginWindow()->window()->hide();
    h.statusItem()->activate();
    QVERIFY(app.loginWindow()->window()->isVisible());

    // Entry 1 quits. The quit completes later, so QTRY_COMPARE keeps the event loop running until
    // the counter changes or its time-out runs out.
    h.statusItem()->actions[1]();
    QTRY_COMPARE(h.quits, 1);
    // Here, with nothing to stop, the quit path writes a last app-log line starting with "2 ". The
    // stuck-tunnel test instead expects "1 ".
    QCOMPARE(h.agent.appLog.back(), std::string("2 退出mirel客户端"));
}

void AppDelegateTest::agentResultsReachOnlyLiveControllers() {
    ShellHarness h;
    auto& app = h.makeDelegate();
    client::AgentCallbackRelay& relay = app.relay();
    auto first = std::make_unique<RecordingLogin>(app.loginWindowUses().content);
    auto second = std::make_unique<RecordingLogin>(app.loginWindowUses().content);
    relay.setLoginReceiver(first.get());

    // Sent from an agent thread while `first` is registered...
    std::thread([&relay] { relay.HandleLogin(R"({"code": 200})"); }).join();
    // ...but `first` is replaced and gone before the main thread delivers it.
    relay.setLoginReceiver(second.get());
    first.reset();
    // processEvents runs the queued delivery. The result reaches `second`, the receiver registered
    // at delivery time, not `first`, the one registered when it was sent.
    QCoreApplication::processEvents();
    QCOMPARE(second->received, QStringList{R"({"code": 200})"});

    // A receiver destroyed without a successor: the result is dropped, nothing crashes.
    std::thread([&relay] { relay.HandleLogin(R"({"code": 403})"); }).join();
    second.reset();
    QCoreApplication::processEvents();
    // No setLoginReceiver(nullptr) call was made, so the relay itself must notice that its
    // receiver was destroyed.
    QVERIFY(relay.loginReceiver() == nullptr);

    // The delegate leaves the agent nothing to call once it is gone.
    app.applicationDidFinishLaunching();
    QVERIFY(h.agent.login != nullptr);
    // Destroying the delegate must clear every callback it gave the fake agent.
    h.reset();
    QVERIFY(h.agent.login == nullptr);
    QVERIFY(h.agent.notification == nullptr);
}

void AppDelegateTest::quitWhileLoginWindowIsCurrentDoesNothingButQuit() {
    ShellHarness h;
    auto& app = h.makeDelegate();
    app.applicationDidFinishLaunching();
    h.journal.clear();
    // With the login window current there is no session to end, so the journal holds only the
    // quit.
    app.closeApp();
    QTRY_COMPARE(h.quits, 1);
    QCOMPARE(h.journal, Journal{"quit"});
}

void AppDelegateTest::quitCleanupPerConnectionStatus_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("expected");
    // For every status other than NoConfiguration or Disconnected, DNS is restored and the tunnel
    // stopped before the account is signed out.
    const QStringList stopThenSignOut{"home.recoverDns", "home.stopVPNService",
                                      "home.accountLogOut", "agent.Logout", "quit"};
    // With no configuration only the agent logs out. Disconnected adds the home log-out but has
    // nothing to stop.
    QTest::newRow("no configuration") << NoConfiguration << QStringList{"agent.Logout", "quit"};
    QTest::newRow("disconnected") << Disconnected
                                  << QStringList{"home.accountLogOut", "agent.Logout", "quit"};
    QTest::newRow("connecting") << Connecting << stopThenSignOut;
    QTest::newRow("connected") << Connected << stopThenSignOut;
    QTest::newRow("reasserting") << Reasserting << stopThenSignOut;
    QTest::newRow("disconnecting") << Disconnecting << stopThenSignOut;
}

void AppDelegateTest::quitCleanupPerConnectionStatus() {
    QFETCH(int, status);
    QFETCH(QStringList, expected);
    ShellHarness h;
    auto& app = h.makeDelegate();
    app.applicationDidFinishLaunching();
    app.goHomeWindow();
    // Kept so the test can show that the sign-out during quit does not swap in a new login
    // controller.
    auto* login = app.loginWindow();
    h.home()->fake()->status = status;
    h.journal.clear();

    app.closeApp();
    QTRY_COMPARE(h.quits, 1);
    QStringList journal;
    for (const auto& e : h.journal) journal << QString::fromStdString(e);
    QCOMPARE(journal, expected);
    // The sign-out's switch to the login window is not made while the program ends.
    QCOMPARE(app.loginWindow(), login);
    QCOMPARE(app.currentWindow(), app.homeWindow());
}

void AppDelegateTest::quitCleanupGivesUpOnAStuckTunnelWithinItsBound() {
    ShellHarness h;
    auto& app = h.makeDelegate();
    app.applicationDidFinishLaunching();
    app.goHomeWindow();
    h.home()->fake()->status = Connected;
    // With stopTakes at -1 the fake stop does not complete, so the delegate has to give up on its
    // own.
    h.home()->fake()->stopTakes = -1;
    h.journal.clear();

    QElapsedTimer clock;
    clock.start();
    app.closeApp();
    // closeApp returns before the program ends, and the clean-up goes on in the event loop.
    QCOMPARE(h.quits, 0);  // nothing ends inside the call
    QTRY_COMPARE_WITH_TIMEOUT(h.quits, 1, 5000);
    // Waiting at least 250 ms, against the 300 ms bound the comment names, shows that the delegate
    // waited for the stop before giving up.
    QVERIFY(clock.elapsed() >= 250);  // it did wait for the stop (bound 300 ms)
    // Unlike the "connected" row, home.accountLogOut is missing. When the stop never ends, the
    // home log-out is skipped, but the agent still logs out.
    const Journal expected{"home.recoverDns", "home.stopVPNService", "agent.Logout", "quit"};
    QCOMPARE(h.journal, expected);
    QVERIFY(h.agent.appLog.back().rfind("1 ", 0) == 0);
}

void AppDelegateTest::closingTheLoginWindowRunsTheCleanupBeforeTheEnd() {
    ShellHarness h;
    auto& app = h.makeDelegate();
    app.applicationDidFinishLaunching();
    // close() returns false because the close is refused, and the program's end is started
    // instead.
    QVERIFY(!app.loginWindow()->window()->close());  // refused: the program ends instead
    QTRY_COMPARE(h.quits, 1);
    QCOMPARE(h.agent.appLog.back(), std::string("2 退出mirel客户端"));
    // The refused close must start the quit exactly once.
    QCOMPARE(countOf(h.journal, "quit"), 1);
    // Once ending, the windows close with the program.
    QVERIFY(app.loginWindow()->window()->close());
}

void AppDelegateTest::closingTheMainWindowOnlyHidesItWhenATrayExists() {
    {
        ShellHarness h;
        auto& app = h.makeDelegate();
        app.applicationDidFinishLaunching();
        app.goHomeWindow();
        // With a tray the close is accepted and only hides the window. The 50 ms wait shows that
        // no quit follows.
        QVERIFY(app.homeWindow()->window()->close());
        QTest::qWait(50);
        QCOMPARE(h.quits, 0);
        // applicationShouldHandleReopen must show the hidden main window again.
        app.applicationShouldHandleReopen();
        QVERIFY(app.homeWindow()->window()->isVisible());
    }
    {
        ShellHarness h;
        // Without a tray the close of the main window is refused and the quit clean-up runs
        // instead. With status Connected, that clean-up starts by restoring DNS.
        h.trayShown = false;
        auto& app = h.makeDelegate();
        app.applicationDidFinishLaunching();
        app.goHomeWindow();
        h.home()->fake()->status = Connected;
        h.journal.clear();
        QVERIFY(!app.homeWindow()->window()->close());
        QTRY_COMPARE(h.quits, 1);
        QCOMPARE(h.journal.front(), std::string("home.recoverDns"));
    }
}

// QTEST_MAIN builds a full QApplication, which these tests need because they create and show
// windows.
QTEST_MAIN(AppDelegateTest)
#include "test_app_delegate.moc"
