// The version check: version order, lookup replies, the store page address, and
// the sheet alert.
#include <QMessageBox>
#include <QtTest>

#include "client/models/version_info_model.h"
#include "client/preference_panes_manger.h"
#include "tests/client/fakes.h"

using namespace mirel;
using namespace mirel::testing;
using client::compareVersions;
using client::replyHasNewerVersion;

// Each private slot is a test case that QTest runs in declaration order, and each _data slot fills
// the rows for the slot of the same name without that suffix.
class VersionCheckTest : public QObject {
    Q_OBJECT
  private slots:
    void versionOrder_data();
    void versionOrder();
    void lookupReplies_data();
    void lookupReplies();
    void lookupGoesToTheConfiguredHostAndAnswersLater();
    void noStoreConfiguredAnswersNoWithoutLookup();
    void storePageHasThePercentEncodedName();
    void sheetAlertIsWindowModalAndCompletesWithClickOk();
};

void VersionCheckTest::versionOrder_data() {
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("store");
    // A value of 1 means the store version is newer than the installed one. For example, with
    // "2.9" and "2.10", the second components compare as the numbers 9 and 10, not as text, so the
    // expected order is 1.
    QTest::addColumn<int>("order");  // sign of compare(store, installed)
    QTest::newRow("2.2.1 < 2.2.3") << "2.2.1"
                                   << "2.2.3" << 1;
    QTest::newRow("2.9 < 2.10") << "2.9"
                                << "2.10" << 1;
    // These rows expect a missing trailing component to equal zero, so 2.2 and 2.2.0 compare the
    // same.
    QTest::newRow("2.2 = 2.2.0") << "2.2"
                                 << "2.2.0" << 0;
    QTest::newRow("equal") << "2.2.3"
                           << "2.2.3" << 0;
    QTest::newRow("older store") << "2.2.3"
                                 << "2.2.1" << -1;
    QTest::newRow("major wins") << "2.99.99"
                                << "3" << 1;
    QTest::newRow("leading zeros") << "2.02"
                                   << "2.2" << 0;
    // This component does not fit in a 64-bit integer, and the row still expects it to rank above
    // 2.
    QTest::newRow("huge component") << "2.2"
                                    << "2.99999999999999999999" << 1;
    // The row expects the non-numeric "x" to count as 0, so 2.x sorts below 2.2 and the expected
    // order is -1.
    QTest::newRow("garbage counts 0") << "2.2"
                                      << "2.x" << -1;
    // An empty store string must sort below any installed version, so an empty field never reads
    // as an update.
    QTest::newRow("empty store") << "2.2.1"
                                 << "" << -1;
}

void VersionCheckTest::versionOrder() {
    QFETCH(QString, installed);
    QFETCH(QString, store);
    QFETCH(int, order);
    // Calling both ways checks that swapping the arguments negates the sign, so a row of 0 demands
    // equality in both directions.
    QCOMPARE(compareVersions(store, installed), order);
    QCOMPARE(compareVersions(installed, store), -order);
}

// Each reply is judged against installed "2.2.1". The only true row has a first result object
// whose "version" is a newer string; the other rows are missing, non-list, non-object or numeric
// shapes, and all expect false.
void VersionCheckTest::lookupReplies_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("newer");
    QTest::newRow("newer")
        << QByteArray(R"({"resultCount":1,"results":[{"version":"2.2.3","bundleId":"x"}]})")
        << true;
    QTest::newRow("same") << QByteArray(R"({"results":[{"version":"2.2.1"}]})") << false;
    QTest::newRow("empty results") << QByteArray(R"({"resultCount":0,"results":[]})") << false;
    QTest::newRow("no results") << QByteArray(R"({"resultCount":0})") << false;
    QTest::newRow("empty object") << QByteArray("{}") << false;
    QTest::newRow("empty body") << QByteArray() << false;
    QTest::newRow("not json") << QByteArray("<html>busy</html>") << false;
    QTest::newRow("results not a list") << QByteArray(R"({"results":{"version":"9"}})") << false;
    QTest::newRow("first not an object") << QByteArray(R"({"results":["9.0"]})") << false;
    QTest::newRow("version a number") << QByteArray(R"({"results":[{"version":9}]})") << false;
}

void VersionCheckTest::lookupReplies() {
    QFETCH(QByteArray, reply);
    QFETCH(bool, newer);
    QCOMPARE(replyHasNewerVersion(reply, "2.2.1"), newer);
}

void VersionCheckTest::lookupGoesToTheConfiguredHostAndAnswersLater() {
    ShellHarness h;
    auto& app = h.makeDelegate();
    FakeStoreLookup lookup;
    lookup.reply = QByteArray(R"({"results":[{"version":"2.10"}]})");
    client::PreferencePanesManger manager(app.preferencePanes(lookup));
    int answers = 0;
    bool answer = false;
    manager.getVersionInfo([&](bool newer) {
        ++answers;
        answer = newer;
    });
    // The callback must not run inside getVersionInfo. QTRY_COMPARE then spins the event loop
    // until it has run once, failing after its default timeout.
    QCOMPARE(answers, 0);  // never inside the call
    QTRY_COMPARE(answers, 1);
    QVERIFY(answer);
    // Exactly one request is made, built from the configured lookup host and the store id as the
    // id query item.
    QCOMPARE(lookup.requested.size(), std::size_t(1));
    QCOMPARE(lookup.requested[0].toString(),
             QStringLiteral("https://lookup.example.com/lookup?id=1234567"));

    // Emptying the fake's reply stands for a failed transport. The manager must still answer
    // exactly once, with false.
    lookup.reply.reset();  // transport failure
    manager.getVersionInfo([&](bool newer) {
        ++answers;
        answer = newer;
    });
    QTRY_COMPARE(answers, 2);
    QVERIFY(!answer);
}

void VersionCheckTest::noStoreConfiguredAnswersNoWithoutLookup() {
    ShellHarness h;
    // The store id is cleared before the delegate is made, so the manager is built without one.
    h.shell.storeId.clear();
    auto& app = h.makeDelegate();
    FakeStoreLookup lookup;
    client::PreferencePanesManger manager(app.preferencePanes(lookup));
    std::optional<bool> answer;
    manager.getVersionInfo([&](bool newer) { answer = newer; });
    QTRY_VERIFY(answer.has_value());
    QVERIFY(!*answer);
    QVERIFY(lookup.requested.empty());
}

void VersionCheckTest::storePageHasThePercentEncodedName() {
    ShellHarness h;
    auto& app = h.makeDelegate();
    FakeStoreLookup lookup;
    client::PreferencePanesManger manager(app.preferencePanes(lookup));
    // The Chinese app name appears in the path as UTF-8 percent-escapes. toEncoded() is compared
    // so that the encoded form itself is checked.
    const QByteArray expected =
        "https://store.example.com/cn/app/Corvane%E7%BD%91%E7%BB%9C%E5%AE%A2%E6%88%B7%E7%AB%AF/"
        "id1234567?mt=12";
    QCOMPARE(manager.storePageUrl().toEncoded(), expected);

    // The same address must reach the shell's URL opener once, and a log line is appended to the
    // agent's app log.
    manager.goVersionUpgrade();
    QCOMPARE(h.urls->opened.size(), std::size_t(1));
    QCOMPARE(h.urls->opened[0].toEncoded(), expected);
    QCOMPARE(h.agent.appLog.back(), std::string("2 前往客户端版本升级"));
}

void VersionCheckTest::sheetAlertIsWindowModalAndCompletesWithClickOk() {
    ShellHarness h;
    auto& app = h.makeDelegate();
    // Launching first creates the login window that the alert is looked up under.
    app.applicationDidFinishLaunching();
    FakeStoreLookup lookup;
    client::PreferencePanesManger manager(app.preferencePanes(lookup));
    QStringList completions;
    manager.addAlertPanelMessageText("warning", "AccountDisabled",
                                     [&](const QString& text) { completions << text; });
    // Returned without running a nested loop: the alert is open, nothing completed yet.
    QVERIFY(completions.isEmpty());
    auto* alert = app.loginWindow()->window()->findChild<QMessageBox*>();
    QVERIFY(alert != nullptr);
    QVERIFY(alert->isVisible());
    // Window-modal blocks only the parent window, as a sheet does, rather than the whole
    // application.
    QCOMPARE(alert->windowModality(), Qt::WindowModal);
    QCOMPARE(alert->text(), QStringLiteral("warning"));
    QCOMPARE(alert->buttons().size(), 1);
    QCOMPARE(alert->buttons()[0]->text(), QStringLiteral("确定"));  // localised like the rest
    alert->grab().save(QStringLiteral(MIREL_TEST_ARTEFACTS "/sheet_alert.png"));
    alert->buttons()[0]->click();
    // The completion runs after the click, through the event loop. It must receive exactly one
    // text, "Click OK".
    QTRY_COMPARE(completions, QStringList{"Click OK"});
}

// QTEST_MAIN supplies main() with an application object. The moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(VersionCheckTest)
#include "test_version_check.moc"
