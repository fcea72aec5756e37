// The login window's controller: form checks and masks, the result table of
// the sign-in reply (answered from another thread, as the agent does), one
// sign-in at a time, the remembered password and the option boxes, the automatic
// login once per run, the popups, and the looks of the window.
#include <QtTest>

#include "tests/client/login_fixture.h"

using namespace mirel;
using namespace mirel::testing;
using client::LoadingButton;
using client::LoginView;
using client::LoginViewController;

// Qt Test case for the login window's controller. QTest runs each private slot as one test
// function, and a slot ending in _data supplies rows to the slot of the same name without that
// suffix. Every test builds its own LoginFixture, so settings, the secret store and the agent
// start over each time; only process-wide state such as the focus is shared.
class LoginViewControllerTest : public QObject {
    Q_OBJECT
  private slots:
    void emptyFieldsAreMaskedWithoutCallingTheAgent_data();
    void emptyFieldsAreMaskedWithoutCallingTheAgent();
    void agreementIsRequiredBeforeSigningIn();
    void replyTable_data();
    void replyTable();
    void editAfterARefusalClearsHighlightsAndEnablesTheButton();
    void oneSignInAtATime();
    void refusedAsyncLoginGivesTheFormBack();
    void rememberedPasswordFollowsTheAccount();
    void failingSecretStoreNeverLosesThePassword();
    void formIsRestoredFromSettingsAndSecretStore();
    void optionBoxesAreCoupled();
    void automaticLoginRunsOncePerRun();
    void quitQuestionOnTheCloseButton();
    void versionPopupForANewerVersion();
    void hiddenForgotPasswordLinkNeverOpensTheMainWindow();
    void secretsNeverReachTheConsoleOrTheAppLog();
    void looksOfTheWindow();
    void editsDuringASignInAreNotRemembered();
    void failedPasswordStoreIsToldToTheUser();
    void unreadablePasswordStopsTheAutomaticSignIn();
    void keysReachTheQuitPopupOnly();
    void buttonFollowsTheHighlightsAcrossALanguageSwitch();
    void signInEndedBySignOutIsNotThisWindows();
    void alreadyOnlineEndsTheAgentsSessionOnce_data();
    void alreadyOnlineEndsTheAgentsSessionOnce();
};

// Each row gives the three field texts and the highlight bits expected after a blocked sign-in.
// The single-empty rows show the bits: 2 marks the account field, 4 the password field and 8 the
// instance field. With all three empty the expected value is their sum, 2 + 4 + 8 = 14.
void LoginViewControllerTest::emptyFieldsAreMaskedWithoutCallingTheAgent_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("instance");
    QTest::addColumn<int>("highlights");
    QTest::newRow("all empty: mask 15") << ""
                                        << ""
                                        << "" << 14;
    QTest::newRow("account empty") << ""
                                   << "pw"
                                   << "box" << 2;
    QTest::newRow("password empty") << "alice"
                                    << ""
                                    << "box" << 4;
    QTest::newRow("instance empty") << "alice"
                                    << "pw"
                                    << "" << 8;
}

// An incomplete form must be stopped inside the controller. The empty fields are marked, the
// button is disabled, nothing reaches the agent and no warning line is shown. The click itself is
// still written to the app log.
void LoginViewControllerTest::emptyFieldsAreMaskedWithoutCallingTheAgent() {
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(QString, instance);
    QFETCH(int, highlights);
    LoginFixture f;
    f.fill(account, password, instance);
    // Clearing the journal after fill() drops whatever filling recorded, so the emptiness check
    // below sees only what login() did.
    f.h.journal.clear();
    f.controller->login();
    // The short wait lets queued events run, so an agent call or a warning posted to the event
    // loop would still be caught.
    QTest::qWait(10);
    QCOMPARE(f.highlighted(), highlights);
    QCOMPARE(f.buttonStyle(), int(LoadingButton::Disabled));
    QVERIFY(f.h.journal.empty());
    QVERIFY(f.view->warninglabel()->isHidden());
    // Comparing against a one-element vector also fails on any extra line, so the click is the
    // only thing logged.
    QCOMPARE(f.h.agent.appLog, std::vector<std::string>{"2 点击登录按钮"});
}

void LoginViewControllerTest::agreementIsRequiredBeforeSigningIn() {
    // The callback runs before the controller reads its options, so the agreement box starts
    // unticked.
    LoginFixture f([](ShellHarness& h) { h.settings->setValue("isSelectAgreement", "NO"); });
    f.fill("alice", "pw", "box");
    f.controller->login();
    // QTRY_COMPARE keeps spinning the event loop until the text matches, because the warning may
    // be set on a later turn.
    QTRY_COMPARE(f.warning(), QStringLiteral("未同意用户协议"));
    QVERIFY(f.h.agent.loginCalls.empty());

    // Ticking the box stores the option; then the sign-in goes out.
    QTest::mouseClick(f.view->agreementCheckBox()->button(), Qt::LeftButton);
    // The click writes the option at once, so the next login() already sees the agreement as
    // accepted.
    QCOMPARE(f.h.settings->value("isSelectAgreement").toString(), QStringLiteral("YES"));
    f.controller->login();
    QCOMPARE(f.h.agent.loginCalls.size(), std::size_t(1));
    // The three field texts reach the agent unchanged, converted to std::string.
    const FakeAgent::LoginCall& call = f.h.agent.loginCalls[0];
    QCOMPARE(call.user, std::string("alice"));
    QCOMPARE(call.password, std::string("pw"));
    QCOMPARE(call.instanceId, std::string("box"));
}

// Each row holds a raw reply string and the outcome it must produce: the warning text, whether the
// main window opens, the button style, the highlight bits, and an app-log line to look for. An
// empty log line means the log is not checked.
void LoginViewControllerTest::replyTable_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("mainWindow");
    QTest::addColumn<int>("buttonStyle");
    QTest::addColumn<int>("highlights");
    QTest::addColumn<QString>("appLogLine");
    // The helper turns the std::string reply into a QString, so rows built with replyWithCode and
    // rows holding raw JSON share one column type.
    auto row = [](const char* name, const std::string& reply, const QString& warning, bool home,
                  int style, int highlights, const QString& logLine) {
        QTest::newRow(name) << QString::fromStdString(reply) << warning << home << style
                            << highlights << logLine;
    };
    row("1 connection broken", replyWithCode(1), "与服务器的连接意外断开", false, 0, 0,
        "3 连接断开");
    row("50 cannot connect", replyWithCode(50), "连接服务器失败", false, 0, 0, "");
    row("54 time-out", replyWithCode(54), "请求超时", false, 0, 0, "");
    // Already online, also once the agent's session was ended and the attempt
    // sent again: no main window over a session nobody checked.
    row("153 already online", replyWithCode(153), "该账号仍在线，请稍后再试", false, 0, 0,
        "1 ***********Bug : 用户已经在线 ***********");
    row("200 success", replyWithCode(200), "", true, 0, 0, "3 登录成功");
    // Only the wrong-instance and wrong-password rows mark all three fields (14) and leave button
    // style 1. Every other reply leaves style 0 and no marks.
    row("400 wrong instance", replyWithCode(400), "Mirel实例ID错误", false, 1, 14, "");
    row("403 wrong password", replyWithCode(403), "账号密码错误", false, 1, 14, "");
    row("462 signed in elsewhere", replyWithCode(462), "该账号已在另一端登陆", false, 0, 0, "");
    row("467 forbidden", replyWithCode(467), "账号被禁止登陆", false, 0, 0, "");
    // An unlisted code such as 999 gets the generic failure text with the number appended, and
    // that text is logged again behind a prefix.
    row("999 unknown", replyWithCode(999), "登录失败 错误: 999", false, 0, 0,
        "1 登录失败 错误:登录失败 错误: 999");
    // 161 has no message of its own, so it falls into the same generic text as 999.
    row("161 refused by the call guard", replyWithCode(161), "登录失败 错误: 161", false, 0, 0, "");
    // Anything that is not a JSON object with an integer code yields the unrecognised-result
    // warning. That covers plain text, a code given as a string, a missing code, a fractional
    // number and an empty reply.
    row("not JSON", "Ω garbage", "登录结果无法识别", false, 0, 0,
        "1 登录失败 错误:登录结果无法识别");
    row("code as text", R"({"code": "200"})", "登录结果无法识别", false, 0, 0, "");
    row("no code", R"({"message": "ok"})", "登录结果无法识别", false, 0, 0, "");
    // A key that differs only in letter case is still read as the code, so {"Code": 462} gives the
    // same warning as a plain 462.
    row("key in another case", R"({"Code": 462})", "该账号已在另一端登陆", false, 0, 0, "");
    row("fractional code", R"({"code": 200.5})", "登录结果无法识别", false, 0, 0, "");
    row("empty reply", "", "登录结果无法识别", false, 0, 0, "");
}

void LoginViewControllerTest::replyTable() {
    QFETCH(QString, reply);
    QFETCH(QString, warning);
    QFETCH(bool, mainWindow);
    QFETCH(int, buttonStyle);
    QFETCH(int, highlights);
    QFETCH(QString, appLogLine);
    LoginFixture f;
    // The agent answers this test's login call with the row's reply string.
    f.h.agent.loginReply = reply.toStdString();
    f.fill("alice", "pw", "box");
    f.controller->login();
    // Right after login() the button already shows the spinner and the controller reports a
    // running sign-in. So the reply is handled later, not inside the call.
    QCOMPARE(f.buttonStyle(), int(LoadingButton::Loading));
    QVERIFY(f.controller->isSigningIn());

    // The sign-in ending means the reply was handled. The main window and the warning may follow
    // on later turns, which is why each gets its own QTRY wait.
    QTRY_VERIFY(!f.controller->isSigningIn());
    if (mainWindow)
        QTRY_VERIFY(f.onMainWindow());
    QTRY_COMPARE(f.warning(), warning);
    // The extra wait then proves nothing changes afterwards, such as a second handling of the same
    // reply moving the window or the warning.
    QTest::qWait(20);
    QCOMPARE(f.onMainWindow(), mainWindow);
    QCOMPARE(f.warning(), warning);
    QCOMPARE(f.buttonStyle(), buttonStyle);
    QCOMPARE(f.highlighted(), highlights);
    // Only rows with a log line check the app log, and only that the line appears somewhere in it.
    if (!appLogLine.isEmpty()) {
        const auto& log = f.h.agent.appLog;
        QVERIFY2(std::find(log.begin(), log.end(), appLogLine.toStdString()) != log.end(),
                 qPrintable(appLogLine));
    }
    // On success the account and instance are written to the settings and the login window is
    // hidden.
    if (mainWindow) {
        QCOMPARE(f.h.settings->value("account").toString(), QStringLiteral("alice"));
        QCOMPARE(f.h.settings->value("companyCode").toString(), QStringLiteral("box"));
        QVERIFY(!f.h.delegate->loginWindow()->window()->isVisible());
        // The view stays alive with the texts for the main window's sign-in again.
        QCOMPARE(f.view->passwordTextView()->textField()->text(), QStringLiteral("pw"));
    }
}

void LoginViewControllerTest::editAfterARefusalClearsHighlightsAndEnablesTheButton() {
    LoginFixture f;
    f.h.agent.loginReply = replyWithCode(403);
    f.fill("alice", "pw", "box");
    f.controller->login();
    // A 403 marks all three fields (14) and disables the button until the form changes.
    QTRY_COMPARE(f.highlighted(), 14);
    QCOMPARE(f.buttonStyle(), int(LoadingButton::Disabled));
    // A redraw keeps them.
    f.view->update();
    QTest::qWait(10);
    QCOMPARE(f.highlighted(), 14);
    // One typed character clears every highlight and gives the button back.
    QTest::keyClick(f.view->companyCodeTextView()->textField(), Qt::Key_X);
    QCOMPARE(f.highlighted(), 0);
    QCOMPARE(f.buttonStyle(), int(LoadingButton::Enabled));
    // The warning stays until the next one.
    QCOMPARE(f.warning(), QStringLiteral("账号密码错误"));
}

void LoginViewControllerTest::oneSignInAtATime() {
    LoginFixture f;
    f.fill("alice", "pw", "box");
    // window() is the top-level widget, so the Enter sent to it below tests a window-wide shortcut
    // rather than a field's.
    QWidget* window = f.h.delegate->loginWindow()->window();
    // Return in a field starts it...
    QTest::keyClick(f.view->passwordTextView()->textField(), Qt::Key_Return);
    // Return in a field calls the agent synchronously, so the call is already recorded without
    // waiting.
    QCOMPARE(f.h.agent.loginCalls.size(), std::size_t(1));
    QCOMPARE(f.buttonStyle(), int(LoadingButton::Loading));
    // ...and while it runs, Return again, Return in the window, a click on the
    // (disabled) button and an edit change nothing.
    QTest::keyClick(f.view->accountTextView()->textField(), Qt::Key_Return);
    QTest::keyClick(window, Qt::Key_Enter);
    QTest::mouseClick(f.view->loginBtn(), Qt::LeftButton);
    QTest::keyClick(f.view->accountTextView()->textField(), Qt::Key_A);
    QCOMPARE(f.h.agent.loginCalls.size(), std::size_t(1));
    QCOMPARE(f.buttonStyle(), int(LoadingButton::Loading));
    QVERIFY(f.h.agent.loginCalls[0].user == "alice");

    // The reply is delivered from another thread; the main window follows through the event loop,
    // hence the QTRY wait.
    f.h.agent.replyFromAnotherThread(replyWithCode(200));
    QTRY_VERIFY(f.onMainWindow());
    // Still a single call after success, so none of the inputs ignored above was queued and
    // replayed.
    QCOMPARE(f.h.agent.loginCalls.size(), std::size_t(1));
}

// When the agent refuses to take the request, the controller must undo the sign-in state at once,
// inside login(). The warning may come on a later turn.
void LoginViewControllerTest::refusedAsyncLoginGivesTheFormBack() {
    LoginFixture f;
    f.h.agent.acceptLogins = false;
    f.fill("alice", "pw", "box");
    f.controller->login();
    QVERIFY(!f.controller->isSigningIn());
    QCOMPARE(f.buttonStyle(), int(LoadingButton::Enabled));
    QTRY_COMPARE(f.warning(), QStringLiteral("登录请求未能发出"));
    // The next attempt goes out again.
    f.h.agent.acceptLogins = true;
    f.controller->login();
    // The count of 1 after the second attempt shows that the refused attempt was not recorded
    // among loginCalls.
    QCOMPARE(f.h.agent.loginCalls.size(), std::size_t(1));
}

// Four fresh fixtures. Each starts with an account and a password "old" in the secret store, keyed
// by service name and account, and differs in the remember option, the account used and the reply.
void LoginViewControllerTest::rememberedPasswordFollowsTheAccount() {
    const QString service = QStringLiteral("com.example.velmora");
    {  // Remembering, another account: the new one is stored, the previous one goes.
        LoginFixture f([&](ShellHarness& h) {
            h.settings->setValue("RememberPassword", "YES");
            h.settings->setValue("account", "alice");
            h.secrets->items[{service, "alice"}] = "old";
        });
        // With remembering on, the stored password is put into the field when the window starts.
        QCOMPARE(f.view->passwordTextView()->textField()->text(), QStringLiteral("old"));
        f.h.agent.loginReply = replyWithCode(200);
        f.fill("bob", "new-pw", "box");
        f.controller->login();
        QTRY_VERIFY(f.onMainWindow());
        // Comparing the whole store against one entry also proves the previous account's item was
        // removed, not only that the new one was added.
        const std::map<std::pair<QString, QString>, QString> expected{{{service, "bob"}, "new-pw"}};
        QCOMPARE(f.h.secrets->items, expected);
        QCOMPARE(f.h.settings->value("account").toString(), QStringLiteral("bob"));
    }
    {  // Remembering, same account: the entry is replaced.
        LoginFixture f([&](ShellHarness& h) {
            h.settings->setValue("RememberPassword", "YES");
            h.settings->setValue("account", "alice");
            h.secrets->items[{service, "alice"}] = "old";
        });
        f.h.agent.loginReply = replyWithCode(200);
        f.fill("alice", "newer", "box");
        f.controller->login();
        QTRY_VERIFY(f.onMainWindow());
        QCOMPARE(f.h.secrets->items.at({service, "alice"}), QStringLiteral("newer"));
    }
    {  // Not remembering: the previous account's item goes and nothing is stored.
        LoginFixture f([&](ShellHarness& h) {
            h.settings->setValue("RememberPassword", "NO");
            h.settings->setValue("account", "alice");
            h.secrets->items[{service, "alice"}] = "old";
        });
        // With remembering off, the stored password is not shown; after the success the store is
        // left empty.
        QCOMPARE(f.view->passwordTextView()->textField()->text(), QString());
        f.h.agent.loginReply = replyWithCode(200);
        f.fill("bob", "pw", "box");
        f.controller->login();
        QTRY_VERIFY(f.onMainWindow());
        QVERIFY(f.h.secrets->items.empty());
    }
    {  // A failed sign-in changes nothing in the store.
        LoginFixture f([&](ShellHarness& h) {
            h.settings->setValue("RememberPassword", "YES");
            h.settings->setValue("account", "alice");
            h.secrets->items[{service, "alice"}] = "old";
        });
        f.h.agent.loginReply = replyWithCode(403);
        f.fill("bob", "pw", "box");
        f.controller->login();
        QTRY_VERIFY(!f.controller->isSigningIn());
        // A refused sign-in keeps both the stored item and the account setting as they were.
        QCOMPARE(f.h.secrets->items.at({service, "alice"}), QStringLiteral("old"));
        QCOMPARE(f.h.settings->value("account").toString(), QStringLiteral("alice"));
    }
}

// A store whose writes fail must keep the old entry, both when the same account signs in again and
// when another one does. The old item is not removed when the new one cannot be written.
void LoginViewControllerTest::failingSecretStoreNeverLosesThePassword() {
    const QString service = QStringLiteral("com.example.velmora");
    for (const char* account : {"alice", "bob"}) {
        LoginFixture f([&](ShellHarness& h) {
            h.settings->setValue("RememberPassword", "YES");
            h.settings->setValue("account", "alice");
            h.secrets->items[{service, "alice"}] = "old";
        });
        f.h.secrets->writeError = QStringLiteral("the collection is locked");
        f.h.agent.loginReply = replyWithCode(200);
        f.fill(account, "new", "box");
        f.controller->login();
        QTRY_VERIFY(f.onMainWindow());
        QCOMPARE(f.h.secrets->items.at({service, "alice"}), QStringLiteral("old"));
    }
}

// First block: a full restore with automatic login off. Second block: the secret store cannot be
// read.
void LoginViewControllerTest::formIsRestoredFromSettingsAndSecretStore() {
    {
        LoginFixture f([](ShellHarness& h) {
            h.settings->setValue("RememberPassword", "YES");
            h.settings->setValue("AutomaticLogin", "NO");
            h.settings->setValue("account", "alice");
            h.settings->setValue("companyCode", "box-7");
            h.secrets->items[{"com.example.velmora", "alice"}] = "s3cret";
        });
        QCOMPARE(f.view->accountTextView()->textField()->text(), QStringLiteral("alice"));
        QCOMPARE(f.view->passwordTextView()->textField()->text(), QStringLiteral("s3cret"));
        QCOMPARE(f.view->companyCodeTextView()->textField()->text(), QStringLiteral("box-7"));
        QVERIFY(f.view->rememberPasswordCheckBox()->button()->isChecked());
        QVERIFY(!f.view->autoLoginCheckBox()->button()->isChecked());
        // The agreement box is ticked here although this callback never sets that option.
        QVERIFY(f.view->agreementCheckBox()->button()->isChecked());
        // Restoring is not an edit and starts nothing.
        QVERIFY(f.h.agent.loginCalls.empty());
    }
    {
        // ConsoleCapture records console output while it lives. It is created before the fixture
        // so that messages printed during start-up are caught.
        ConsoleCapture console;
        LoginFixture f([](ShellHarness& h) {
            h.settings->setValue("RememberPassword", "YES");
            h.settings->setValue("account", "alice");
            h.secrets->items[{"com.example.velmora", "alice"}] = "s3cret";
            h.secrets->readError = QStringLiteral("no secret service");
        });
        // A failed read leaves the password field empty, and the store's reason is printed to the
        // console.
        QCOMPARE(f.view->passwordTextView()->textField()->text(), QString());
        QVERIFY(
            console.contains(QStringLiteral("无法从Key chain获取密码，原因为:no secret service")));
    }
}

void LoginViewControllerTest::optionBoxesAreCoupled() {
    LoginFixture f;
    auto* remember = f.view->rememberPasswordCheckBox()->button();
    auto* automatic = f.view->autoLoginCheckBox()->button();
    QVERIFY(!remember->isChecked() && !automatic->isChecked());

    // Ticking automatic login also ticks remember password, and both options are stored as YES.
    QTest::mouseClick(automatic, Qt::LeftButton);
    QVERIFY(automatic->isChecked());
    QVERIFY(remember->isChecked());
    QCOMPARE(f.h.settings->value("AutomaticLogin").toString(), QStringLiteral("YES"));
    QCOMPARE(f.h.settings->value("RememberPassword").toString(), QStringLiteral("YES"));

    // Unticking remember password also unticks automatic login.
    QTest::mouseClick(remember, Qt::LeftButton);
    QVERIFY(!remember->isChecked());
    QVERIFY(!automatic->isChecked());
    QCOMPARE(f.h.settings->value("AutomaticLogin").toString(), QStringLiteral("NO"));
    QCOMPARE(f.h.settings->value("RememberPassword").toString(), QStringLiteral("NO"));

    // Ticking remember alone leaves automatic login off. Toggling automatic on and off again
    // leaves remember ticked, so the coupling works only in those two directions.
    QTest::mouseClick(remember, Qt::LeftButton);
    QVERIFY(!automatic->isChecked());
    QCOMPARE(f.h.settings->value("RememberPassword").toString(), QStringLiteral("YES"));
    QTest::mouseClick(automatic, Qt::LeftButton);
    QTest::mouseClick(automatic, Qt::LeftButton);
    QVERIFY(remember->isChecked());
    QCOMPARE(f.h.settings->value("AutomaticLogin").toString(), QStringLiteral("NO"));
    QCOMPARE(f.h.settings->value("RememberPassword").toString(), QStringLiteral("YES"));

    // The agreement box starts ticked in a default fixture, so one click stores NO.
    QTest::mouseClick(f.view->agreementCheckBox()->button(), Qt::LeftButton);
    QCOMPARE(f.h.settings->value("isSelectAgreement").toString(), QStringLiteral("NO"));
}

void LoginViewControllerTest::automaticLoginRunsOncePerRun() {
    LoginFixture f([](ShellHarness& h) {
        h.settings->setValue("RememberPassword", "YES");
        h.settings->setValue("AutomaticLogin", "YES");
        h.settings->setValue("account", "alice");
        h.settings->setValue("companyCode", "box");
        h.secrets->items[{"com.example.velmora", "alice"}] = "pw";
        h.agent.loginReply = replyWithCode(200);
    });
    QVERIFY(f.view->autoLoginCheckBox()->button()->isChecked());
    QVERIFY(f.view->rememberPasswordCheckBox()->button()->isChecked());
    // With both options set and an account, an instance and a stored password, the sign-in starts
    // without any input and uses the stored password.
    QTRY_VERIFY(f.onMainWindow());
    QCOMPARE(f.h.agent.loginCalls.size(), std::size_t(1));
    QCOMPARE(f.h.agent.loginCalls[0].password, std::string("pw"));

    // Signed out: the next login window of this run waits for the user.
    f.h.delegate->goLoginWindow();
    QVERIFY(f.h.delegate->loginWindow()->window()->isVisible());
    QTest::qWait(50);
    QCOMPARE(f.h.agent.loginCalls.size(), std::size_t(1));
    QCOMPARE(f.h.delegate->currentWindow(), f.h.delegate->loginWindow());
}

void LoginViewControllerTest::quitQuestionOnTheCloseButton() {
    LoginFixture f;
    auto* popup = f.view->pushLoginView();
    QVERIFY(!popup->isVisible());
    QTest::mouseClick(f.view->closeBtn(), Qt::LeftButton);
    QVERIFY(popup->isVisible());
    QCOMPARE(popup->tipsTypeStatus(), 1);
    // A second click on the close button hides the popup again without quitting.
    QTest::mouseClick(f.view->closeBtn(), Qt::LeftButton);
    QVERIFY(!popup->isVisible());
    QCOMPARE(f.h.quits, 0);

    QTest::mouseClick(f.view->closeBtn(), Qt::LeftButton);
    // The popup covers the fields it overlaps.
    QWidget* top = f.view->childAt(QPoint(50, 330));
    QVERIFY(top && (top == popup || popup->isAncestorOf(top)));
    QTest::mouseClick(popup->goBackBtn(), Qt::LeftButton);
    // The quit happens on a later turn of the event loop; the app log's last line then records it.
    QTRY_COMPARE(f.h.quits, 1);
    QCOMPARE(f.h.agent.appLog.back(), std::string("2 退出mirel客户端"));
}

void LoginViewControllerTest::versionPopupForANewerVersion() {
    {
        LoginFixture f([](ShellHarness& h) {
            // storeLookup.reply is the store's answer to the version lookup; version 9.0 is
            // treated as newer and brings up the popup.
            h.storeLookup.reply = QByteArray(R"({"results":[{"version":"9.0"}]})");
        });
        auto* popup = f.view->versionsTipsView();
        QTRY_VERIFY(popup->isVisible());
        QCOMPARE(popup->versionStatus(), 0);
        QWidget* top = f.view->childAt(QPoint(50, 330));
        QVERIFY(top && (top == popup || popup->isAncestorOf(top)));

        QTest::mouseClick(popup->goBackBtn(), Qt::LeftButton);
        // The popup's confirm button opens exactly one store link and logs it; cancel only hides
        // the popup.
        QCOMPARE(f.h.urls->opened.size(), std::size_t(1));
        QVERIFY(f.h.urls->opened[0].toString().startsWith("https://store.example.com/cn/app/"));
        QCOMPARE(f.h.agent.appLog.back(), std::string("2 前往客户端版本升级"));
        QTest::mouseClick(popup->cancelBtn(), Qt::LeftButton);
        QVERIFY(!popup->isVisible());
    }
    // An answer with version 2.2.1 and no answer at all (the empty string leaves the reply unset)
    // both leave the popup hidden.
    for (const char* reply : {R"({"results":[{"version":"2.2.1"}]})", ""}) {
        LoginFixture f([&](ShellHarness& h) {
            if (*reply)
                h.storeLookup.reply = QByteArray(reply);
        });
        QTest::qWait(30);
        QVERIFY(!f.view->versionsTipsView()->isVisible());
    }
}

void LoginViewControllerTest::hiddenForgotPasswordLinkNeverOpensTheMainWindow() {
    LoginFixture f;
    // The forgot-password button is hidden. Neither a direct forgetPassword() call nor an emitted
    // clicked signal may lead to the main window.
    QVERIFY(f.view->forgetPasswordBtn()->isHidden());
    f.controller->forgetPassword();
    emit f.view->forgetPasswordBtn()->clicked(f.view->forgetPasswordBtn());
    QTest::qWait(20);
    QVERIFY(!f.onMainWindow());

    // The agreement link opens the configured page.
    QTest::mouseClick(f.view->readAgreementBtn(), Qt::LeftButton, {}, QPoint(10, 7));
    QCOMPARE(f.h.urls->opened.size(), std::size_t(1));
    QCOMPARE(f.h.urls->opened[0], QUrl(f.h.shell.agreementUrl));
}

void LoginViewControllerTest::secretsNeverReachTheConsoleOrTheAppLog() {
    ConsoleCapture console;
    const QString password = QStringLiteral("Pa55-word/unique:9");
    LoginFixture f;
    // The reply carries the password inside an extra field, so a log of the raw reply would leak
    // it.
    f.h.agent.loginReply = R"({"code": 999, "message": "failed", "extra": {"password": ")" +
                           password.toStdString() + R"("}})";
    f.fill("alice", password, "box");
    f.controller->login();
    QTRY_VERIFY(!f.controller->isSigningIn());
    QTest::qWait(20);
    // The console does show the reply being handled, which proves the capture works; the password
    // itself appears neither there nor in any app-log line.
    QVERIFY(console.contains(QStringLiteral("HandleLogin")));
    QVERIFY(!console.contains(password));
    for (const auto& line : f.h.agent.appLog)
        QVERIFY(line.find(password.toStdString()) == std::string::npos);
}

void LoginViewControllerTest::looksOfTheWindow() {
    LoginFixture f;
    QWidget* window = f.h.delegate->loginWindow()->window();
    QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
    // The window is frameless and sized exactly 320 by 500, like the view inside it.
    QCOMPARE(window->size(), QSize(320, 500));
    QCOMPARE(f.view->size(), QSize(320, 500));
    // The three fields share x, width and height and are 66 px apart: 187 + 66 = 253 and 253 + 66
    // = 319.
    QCOMPARE(f.view->accountTextView()->geometry(), QRect(20, 187, 280, 32));
    QCOMPARE(f.view->passwordTextView()->geometry(), QRect(20, 253, 280, 32));
    QCOMPARE(f.view->companyCodeTextView()->geometry(), QRect(20, 319, 280, 32));
    QCOMPARE(f.view->loginBtn()->geometry(), QRect(20, 409, 280, 32));
    QCOMPARE(f.view->productIcon()->geometry(), QRect(120, 66, 80, 80));
    QCOMPARE(f.view->closeBtn()->geometry(), QRect(16, 12, 12, 12));
    QCOMPARE(f.view->languageSelectBtn()->geometry(), QRect(287, 8, 17, 18));
    QCOMPARE(f.view->loginBtn()->accessibleName(), QStringLiteral("登陆按钮"));

    // A tolerance of 2 per colour channel allows for rounding in rendering.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    };
    QImage shot = window->grab().toImage();
    // Background, and the primary button away from its title and corners.
    QVERIFY(near(shot.pixelColor(5, 100), QColor(247, 247, 247)));
    // The two sample points sit 4 px inside the button's corners. The button spans x 20 to 300 and
    // y 409 to 441, so the far corner gives 300 - 4 = 296 and 441 - 4 = 437, clear of the title
    // text and the rounding.
    QVERIFY(near(shot.pixelColor(24, 413), QColor(250, 106, 0)));
    QVERIFY(near(shot.pixelColor(296, 437), QColor(250, 106, 0)));
    // Just outside the rounded corner the background shows.
    QVERIFY(near(shot.pixelColor(20, 409), QColor(247, 247, 247)));

    // Disabled after an empty form.
    f.controller->login();
    shot = window->grab().toImage();
    QVERIFY(near(shot.pixelColor(24, 413), QColor(216, 216, 216)));
}

void LoginViewControllerTest::editsDuringASignInAreNotRemembered() {
    const QString service = QStringLiteral("com.example.velmora");
    // Start state shared by the blocks below: a remembered account with its password in the store.
    const auto carolRemembered = [&](ShellHarness& h) {
        h.settings->setValue("RememberPassword", "YES");
        h.settings->setValue("account", "carol");
        h.secrets->items[{service, "carol"}] = "carol-pw";
    };
    {
        LoginFixture f(carolRemembered);
        f.fill("alice", "alice-pw", "box-1");
        f.controller->login();
        QVERIFY(f.controller->isSigningIn());
        // The user edits every field before the reply arrives.
        f.fill("mallory", "other", "box-2");
        f.h.agent.replyFromAnotherThread(replyWithCode(200));
        QTRY_VERIFY(f.onMainWindow());

        // Only the sent credentials are stored, and the remembered account from the start state is
        // removed.
        const std::map<std::pair<QString, QString>, QString> expected{
            {{service, "alice"}, "alice-pw"}};
        QCOMPARE(f.h.secrets->items, expected);
        QCOMPARE(f.h.settings->value("account").toString(), QStringLiteral("alice"));
        QCOMPARE(f.h.settings->value("companyCode").toString(), QStringLiteral("box-1"));
        // The main window's sign-in again reads the fields: they hold what worked.
        QCOMPARE(f.view->accountTextView()->textField()->text(), QStringLiteral("alice"));
        QCOMPARE(f.view->passwordTextView()->textField()->text(), QStringLiteral("alice-pw"));
        QCOMPARE(f.view->companyCodeTextView()->textField()->text(), QStringLiteral("box-1"));
    }
    {  // Still signed in at the controller (153, nobody here: 157): nothing is remembered.
        LoginFixture f(carolRemembered);
        f.h.agent.logoutReply = replyWithCode(157);
        f.fill("alice", "alice-pw", "box-1");
        f.controller->login();
        f.h.agent.replyFromAnotherThread(replyWithCode(153));
        QTRY_VERIFY(!f.controller->isSigningIn());
        QTRY_VERIFY(!f.warning().isEmpty());
        QVERIFY(!f.onMainWindow());
        const std::map<std::pair<QString, QString>, QString> kept{{{service, "carol"}, "carol-pw"}};
        QCOMPARE(f.h.secrets->items, kept);
        QCOMPARE(f.h.settings->value("account").toString(), QStringLiteral("carol"));
        QVERIFY(f.h.delegate->signInCredentials().isEmpty());
    }
    {  // A refused sign-in leaves no credentials behind for a later success.
        LoginFixture f([&](ShellHarness& h) { h.settings->setValue("RememberPassword", "YES"); });
        f.fill("alice", "wrong", "box");
        f.controller->login();
        f.h.agent.replyFromAnotherThread(replyWithCode(403));
        QTRY_VERIFY(!f.controller->isSigningIn());
        f.fill("alice", "right", "box");
        f.h.agent.loginReply = replyWithCode(200);
        f.controller->login();
        QTRY_VERIFY(f.onMainWindow());
        QCOMPARE(f.h.secrets->items.at({service, "alice"}), QStringLiteral("right"));
    }
}

void LoginViewControllerTest::unreadablePasswordStopsTheAutomaticSignIn() {
    // No secret service: automatic sign-in would go out with an empty password
    // and mark the field red. It waits for the user, and the warning says why.
    LoginFixture f([](ShellHarness& h) {
        h.settings->setValue("RememberPassword", "YES");
        h.settings->setValue("AutomaticLogin", "YES");
        h.settings->setValue("account", "alice");
        h.settings->setValue("companyCode", "box-7");
        h.secrets->readError = QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown");
    });
    QTRY_VERIFY(!f.warning().isEmpty());
    // warningStr() holds the untranslated key, as the comparisons with warninglabel()->text()
    // further down show.
    QCOMPARE(f.view->warningStr(), QStringLiteral("密钥服务不可用，请输入密码"));
    QTest::qWait(20);
    QVERIFY(f.h.agent.loginCalls.empty());
    // The password field is not marked, the button stays enabled and the focus goes to the
    // password field so it can be typed at once.
    QVERIFY(!f.view->passwordTextView()->ishighlighted());
    QCOMPARE(f.buttonStyle(), int(LoadingButton::Enabled));
    QCOMPARE(f.view->window()->focusWidget(), f.view->passwordTextView()->textField());
    // Typed in, it signs in as usual.
    f.h.agent.loginReply = replyWithCode(200);
    // The text is set directly, then login() is called as on a normal click.
    f.view->passwordTextView()->textField()->setText("pw");
    f.controller->login();
    QTRY_VERIFY(f.onMainWindow());
}

void LoginViewControllerTest::failedPasswordStoreIsToldToTheUser() {
    for (const QString& reason : {QStringLiteral("no Secret Service on the bus"),
                                  QStringLiteral("the keyring is locked")}) {
        LoginFixture f([](ShellHarness& h) { h.settings->setValue("RememberPassword", "YES"); });
        f.h.secrets->writeError = reason;
        f.h.agent.loginReply = replyWithCode(200);
        f.fill("alice", "pw", "box");
        f.controller->login();
        QTRY_VERIFY(f.onMainWindow());
        // The window's warning line says so (the window stays alive behind the main one)...
        QTRY_VERIFY(!f.view->warninglabel()->isHidden());
        // warningStr() keeps the key, while the label shows its localized text.
        QCOMPARE(f.view->warningStr(), QStringLiteral("密码未能保存"));
        QCOMPARE(f.view->warninglabel()->text(), client::localizedString("密码未能保存"));
        // ...so does the desktop, since the main window now covers it, and the log.
        // in words: the store's own error goes to the log alone.
        QCOMPARE(f.h.notifier->posted.size(), std::size_t(1));
        QCOMPARE(f.h.notifier->posted[0].second,
                 client::localizedString("系统密钥服务不可用，密码未能保存"));
        QVERIFY(!f.h.notifier->posted[0].second.contains(reason));
        // The reason appears only in the app log, after the fixed prefix.
        const std::string logged = "1 记住密码失败: " + reason.toStdString();
        QVERIFY(std::find(f.h.agent.appLog.begin(), f.h.agent.appLog.end(), logged) !=
                f.h.agent.appLog.end());
    }
    {  // A store that works says nothing.
        LoginFixture f([](ShellHarness& h) { h.settings->setValue("RememberPassword", "YES"); });
        f.h.agent.loginReply = replyWithCode(200);
        f.fill("alice", "pw", "box");
        f.controller->login();
        QTRY_VERIFY(f.onMainWindow());
        QTest::qWait(10);
        QVERIFY(f.view->warninglabel()->isHidden());
        QVERIFY(f.h.notifier->posted.empty());
    }
}

void LoginViewControllerTest::keysReachTheQuitPopupOnly() {
    LoginFixture f;
    f.fill("alice", "pw", "box");
    QWidget* window = f.h.delegate->loginWindow()->window();
    // The focus checks below only work once the window is active, so the test waits for that
    // first.
    QVERIFY(QTest::qWaitForWindowActive(window));
    QLineEdit* password = f.view->passwordTextView()->textField();
    password->setFocus();
    auto* popup = f.view->pushLoginView();

    QTest::mouseClick(f.view->closeBtn(), Qt::LeftButton);
    QVERIFY(popup->isVisible());
    // Opening the quit popup moves the focus to its confirm button.
    QCOMPARE(QApplication::focusWidget(), popup->goBackBtn());
    // Keys meant for the form go to the popup: no text, no sign-in behind it.
    QTest::keyClick(password, Qt::Key_X);
    QTest::keyClick(password, Qt::Key_Return);
    QTest::keyClick(window, Qt::Key_Enter);
    QVERIFY(f.h.agent.loginCalls.empty());
    QCOMPARE(password->text(), QStringLiteral("pw"));
    QTRY_COMPARE(f.h.quits, 1);  // Return confirmed the focused "OK"
    f.h.quits = 0;

    // Tab stays among the popup's buttons; Escape closes it and gives the focus back.
    popup->hide();
    password->setFocus();
    QTest::mouseClick(f.view->closeBtn(), Qt::LeftButton);
    QVERIFY(popup->isVisible());
    // From the confirm button, Tab visits cancel, then close, then confirm again, so the focus
    // cycles inside the popup.
    const QList<QWidget*> cycle{popup->cancelBtn(), popup->closeBtn(), popup->goBackBtn()};
    for (QWidget* expected : cycle) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!popup->isVisible());
    // Escape hides the popup and gives the focus back to the field that had it before.
    QCOMPARE(QApplication::focusWidget(), password);
    // With the popup gone, Return signs in again.
    QTest::keyClick(password, Qt::Key_Return);
    QCOMPARE(f.h.agent.loginCalls.size(), std::size_t(1));
    QCOMPARE(f.h.quits, 0);
}

void LoginViewControllerTest::buttonFollowsTheHighlightsAcrossALanguageSwitch() {
    for (const int code : {400, 403}) {
        LoginFixture f;
        f.h.agent.loginReply = replyWithCode(code);
        f.fill("alice", "pw", "box");
        f.controller->login();
        // Both 400 and 403 mark all three fields and disable the button.
        QTRY_COMPARE(f.highlighted(), 14);
        QCOMPARE(f.buttonStyle(), int(LoadingButton::Disabled));
        // The warning follows the marks on the next turn of the event loop.
        QTRY_VERIFY(!f.warning().isEmpty());

        // Selecting another row of the language table clears the marks and enables the button
        // again, but the warning stays.
        f.controller->tableViewShouldSelectRow(1);
        QCOMPARE(f.highlighted(), 0);
        QCOMPARE(f.buttonStyle(), int(LoadingButton::Enabled));
        QVERIFY(!f.warning().isEmpty());
    }
    {  // An empty form too; a running sign-in keeps its spinner.
        LoginFixture f;
        f.controller->login();
        QCOMPARE(f.buttonStyle(), int(LoadingButton::Disabled));
        f.controller->tableViewShouldSelectRow(0);
        QCOMPARE(f.buttonStyle(), int(LoadingButton::Enabled));
        f.fill("alice", "pw", "box");
        f.controller->login();
        f.controller->tableViewShouldSelectRow(1);
        QCOMPARE(f.buttonStyle(), int(LoadingButton::Loading));
    }
}

void LoginViewControllerTest::signInEndedBySignOutIsNotThisWindows() {
    LoginFixture f;
    f.h.agent.loginReply = replyWithCode(403);
    f.fill("alice", "pw", "box");
    f.controller->login();
    QTRY_COMPARE(f.warning(), QStringLiteral("账号密码错误"));
    // The main window's sign-in again, ended by the sign-out that opened this
    // window, answers 53 here: the form stays as the refusal left it.
    f.h.agent.replyFromAnotherThread(replyWithCode(53));
    // joinReplies waits for the reply thread to finish, so its delivery has been posted before the
    // short wait.
    f.h.agent.joinReplies();
    QTest::qWait(20);
    QCOMPARE(f.warning(), QStringLiteral("账号密码错误"));
    QCOMPARE(f.highlighted(), 14);
    QCOMPARE(f.buttonStyle(), int(LoadingButton::Disabled));
    // Nor does its late success open the main window the sign-out has ended.
    f.h.agent.replyFromAnotherThread(replyWithCode(200));
    f.h.agent.joinReplies();
    QTest::qWait(20);
    QVERIFY(!f.onMainWindow());
    QVERIFY(f.h.delegate->signInCredentials().isEmpty());
    // The window's own attempt ended that way still ends with a warning.
    f.h.agent.loginReply.reset();
    f.fill("alice", "pw-2", "box");
    f.controller->login();
    f.h.agent.replyFromAnotherThread(replyWithCode(53));
    QTRY_VERIFY(!f.controller->isSigningIn());
    // When this window's own attempt ends with 53, it gets the generic failure text with the code
    // appended.
    QTRY_COMPARE(f.warning(), QStringLiteral("登录失败 错误: 53"));
}

// "Already online" (153) while the agent is itself signed in: the window ends
// that session and sends the attempt once more, as it was sent; a session that
// cannot be ended, or a second 153, ends in the warning, and the next Sign In
// may end a session again.
void LoginViewControllerTest::alreadyOnlineEndsTheAgentsSessionOnce_data() {
    // logoutCode is the agent's answer when the window ends its session; secondReply is the answer
    // to the attempt sent again.
    QTest::addColumn<int>("logoutCode");
    QTest::addColumn<int>("secondReply");  // 0: the attempt is not sent again
    QTest::newRow("the session ends, the attempt again opens the main window") << 200 << 200;
    QTest::newRow("153 once more after the session ended: the warning") << 200 << 153;
    QTest::newRow("nobody signed in here (157): the warning") << 157 << 0;
    QTest::newRow("a tunnel keeps the session (160): the warning") << 160 << 0;
}

void LoginViewControllerTest::alreadyOnlineEndsTheAgentsSessionOnce() {
    QFETCH(int, logoutCode);
    QFETCH(int, secondReply);
    LoginFixture f;
    f.h.agent.logoutReply = replyWithCode(logoutCode);
    f.fill("alice", "alice-pw", "box-1");
    f.controller->login();
    // The edits must not reach the repeated attempt, which has to carry the first attempt's
    // credentials.
    f.fill("mallory", "other", "box-2");  // edited while the reply is on its way
    f.h.agent.replyFromAnotherThread(replyWithCode(153));
    // A 153 ends the agent's own session exactly once before anything else happens.
    QTRY_COMPARE(f.h.agent.logouts, 1);
    if (secondReply != 0) {
        QTRY_COMPARE(f.h.agent.loginCalls.size(), std::size_t(2));
        const FakeAgent::LoginCall& again = f.h.agent.loginCalls[1];
        QCOMPARE(again.user, std::string("alice"));
        QCOMPARE(again.password, std::string("alice-pw"));
        QCOMPARE(again.instanceId, std::string("box-1"));
        // While the attempt is sent again, the controller still counts as signing in and keeps the
        // spinner.
        QVERIFY(f.controller->isSigningIn());
        QCOMPARE(f.buttonStyle(), int(LoadingButton::Loading));
        f.h.agent.replyFromAnotherThread(replyWithCode(secondReply));
    }
    QTRY_VERIFY(!f.controller->isSigningIn());
    if (secondReply == 200) {
        QTRY_VERIFY(f.onMainWindow());
        QCOMPARE(f.h.settings->value("account").toString(), QStringLiteral("alice"));
    } else {
        // Every other case ends in the already-online warning with the button enabled again.
        QTRY_COMPARE(f.warning(), QStringLiteral("该账号仍在线，请稍后再试"));
        QVERIFY(!f.onMainWindow());
        QCOMPARE(f.buttonStyle(), int(LoadingButton::Enabled));
    }
    QTest::qWait(20);
    // After the wait there is still exactly one logout, and one or two login calls, so a repeated
    // 153 does not start another round.
    QCOMPARE(f.h.agent.logouts, 1);
    QCOMPARE(f.h.agent.loginCalls.size(), std::size_t(secondReply != 0 ? 2 : 1));
    if (secondReply == 200)
        return;
    // The next Sign In is an attempt of its own.
    f.h.agent.logoutReply = replyWithCode(200);
    f.controller->login();
    f.h.agent.replyFromAnotherThread(replyWithCode(153));
    QTRY_COMPARE(f.h.agent.logouts, 2);
}

QTEST_MAIN(LoginViewControllerTest)
#include "test_login_view_controller.moc"
