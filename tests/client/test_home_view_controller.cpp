// The main window's controller on fakes of the agent, the configuration store,
// the tunnel connection, the helper activation, the notifier and DNS: the
// connect decision table, the status observer and its notifications, the
// banners of the Disconnected branch, the load-configuration and notification
// tables, login again and logout in both orders, and the DNS override through
// the helper's lines with hostile values.
#include <QMessageBox>
#include <QtTest>

#include <QClipboard>

#include "client/bundle_new.h"
#include "client/home_view_controller.h"
#include "client/home_window_controller.h"
#include "client/login_view_controller.h"
#include "client/login_window_controller.h"
#include "client/models/notification_model.h"
#include "platform/dns/helper_dns_backend.h"
#include "platform/fake/fake_tunnel_control.h"
#include "tests/client/fakes.h"
#include "tests/client/home_fixture.h"
#include "tests/client/screenshot.h"

using namespace mirel;
using namespace mirel::testing;
using namespace std::chrono_literals;
using client::DnsMappingEntry;
using platform::ActivationResult;
using platform::TunnelStatus;

namespace {
// Makes the main window the active one, so the focus moves as a user sees it.
bool activated(Home& t) {
    QWidget* window = t.h.delegate->homeWindow()->window();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}
}  // namespace

class HomeViewControllerTest : public QObject {
    Q_OBJECT
  private slots:
    void windowOpensWithItsConfigurationAndRegistersForEverything();
    void connectDecisionTable_data();
    void connectDecisionTable();
    void statusObserverNotifiesOverridesAndRestores();
    void disconnectedBranchBanners_data();
    void disconnectedBranchBanners();
    void loadConfigurationReplies_data();
    void loadConfigurationReplies();
    void configurationWithoutLocalPortIsNotStarted();
    void notificationsTable();
    void administratorLogoutEndsInTheAlert();
    void loginAgainAfterABrokenConnection_data();
    void loginAgainAfterABrokenConnection();
    void loginAgainRefusedOrCancelledLogsOut();
    void loginAgainRefusedSaysWhyOnTheLoginWindow_data();
    void loginAgainRefusedSaysWhyOnTheLoginWindow();
    void escapeOnTheReLoginOverlayAsksBeforeSigningOut();
    void loginAgainAnsweredAlreadyOnline_data();
    void loginAgainAnsweredAlreadyOnline();
    void agentWithNobodySignedInLeadsBackToSignIn_data();
    void agentWithNobodySignedInLeadsBackToSignIn();
    void helperTipShowsTheCommandToRun_data();
    void helperTipShowsTheCommandToRun();
    void signOutConfirmationClosesTheAccountMenu();
    void accountPageShowsTheInstanceId();
    void invalidAccessServerReconnectsOnce();
    void logoutWaitsForTheTunnelAndWipesThePassword();
    void earlierRunsHelperIsStoppedAndTheRecordMadeAgain();
    void dnsThroughTheHelperLinesRefusesHostileValues();
    void dnsNotSetIsSaidWhereTheUserSeesIt_data();
    void dnsNotSetIsSaidWhereTheUserSeesIt();
};

void HomeViewControllerTest::windowOpensWithItsConfigurationAndRegistersForEverything() {
    Home t;
    QCOMPARE(t.status(), 1);
    QCOMPARE(t.store.saved.size(), std::size_t(1));
    const auto& record = t.store.saved.front();
    QCOMPARE(record.localizedDescription, std::string("MIREL—VPN"));
    QCOMPARE(record.providerBundleIdentifier,
             std::string("com.tessaro.corvane.velmora.macos.systemExtension"));
    QVERIFY(record.enabled);
    QCOMPARE(t.journalCount("agent.RegisterCallback"), 1);
    QVERIFY(t.h.agent.all != nullptr);
    QVERIFY(!t.logged("VPN关闭异常"));  // the first Disconnected shows no banner
    QVERIFY(t.view->link_error_Btn_bgView()->isHidden());
    // Two configurations of ours: the first is used, the second stays.
    Home two([](Home& t2) {
        t2.store.saved = {{"a", "MIREL—VPN", "x", {}, "1.1.1.1", true},
                          {"b", "MIREL—VPN", "x", {}, "1.1.1.1", true}};
    });
    QCOMPARE(two.store.saved.size(), std::size_t(2));
    QVERIFY(std::count(two.store.calls.begin(), two.store.calls.end(), "load a") == 1);
    QCOMPARE(two.status(), 1);
}

void HomeViewControllerTest::connectDecisionTable_data() {
    QTest::addColumn<int>("viewStatus");
    QTest::addColumn<int>("activation");  // ActivationResult
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("statusAfter");
    QTest::addColumn<int>("loads");
    QTest::addColumn<int>("stops");
    QTest::addColumn<int>("tipShown");  // -1 none, 1 helper tip, 2 folder tip
    const int done = int(ActivationResult::Completed);
    QTest::newRow("0: the configuration is looked up") << 0 << done << true << 1 << 0 << 0 << -1;
    QTest::newRow("1: parameters load") << 1 << done << true << 2 << 1 << 0 << -1;
    QTest::newRow("2 loading: cancelled at once") << 2 << done << true << 1 << 1 << 0 << -1;
    QTest::newRow("3: the tunnel stops") << 3 << done << true << 3 << 1 << 1 << -1;
    QTest::newRow("4: nothing") << 4 << done << true << 4 << 1 << 0 << -1;
    QTest::newRow("5: nothing") << 5 << done << true << 5 << 1 << 0 << -1;
    QTest::newRow("helper missing: folder tip")
        << 1 << int(ActivationResult::Failed) << true << 1 << 0 << 0 << 2;
    QTest::newRow("not in its group: helper tip")
        << 1 << int(ActivationResult::NotPermitted) << true << 1 << 0 << 0 << 1;
    QTest::newRow("no capability: helper tip")
        << 1 << int(ActivationResult::NeedsApproval) << true << 1 << 0 << 0 << 1;
    QTest::newRow("tunnels disabled: nothing") << 1 << done << false << 1 << 0 << 0 << -1;
}

void HomeViewControllerTest::connectDecisionTable() {
    QFETCH(int, viewStatus);
    QFETCH(int, activation);
    QFETCH(bool, enabled);
    QFETCH(int, statusAfter);
    QFETCH(int, loads);
    QFETCH(int, stops);
    QFETCH(int, tipShown);
    Home t([&](Home& t2) {
        if (viewStatus == 0)
            t2.store.saveError = "the preferences are locked";
    });
    if (viewStatus == 0) {
        QCOMPARE(t.status(), 0);
        t.store.saveError.clear();
    } else if (viewStatus >= 2) {
        QTest::mouseClick(t.view->link_Btn(), Qt::LeftButton);  // view 2, system 1
        if (viewStatus >= 3) {
            t.home->handleLoadVPNConfig(kLoadReply);
            t.connection.deliver(TunnelStatus::Connected);
        }
        if (viewStatus == 4 || viewStatus == 5)
            t.connection.deliver(TunnelStatus(viewStatus));
    }
    QCOMPARE(t.status(), viewStatus);
    t.activator.outcome.result = ActivationResult(activation);
    t.store.enabled = enabled;
    QTest::mouseClick(t.view->link_Btn(), Qt::LeftButton);
    QCOMPARE(t.status(), statusAfter);
    QCOMPARE(t.h.agent.loadRequests, loads);
    QCOMPARE(t.connection.stops, stops);
    QCOMPARE(t.view->accont_signOut_view()->isVisible(), tipShown >= 0);
    if (tipShown == 1)
        QVERIFY(t.view->systemExtensionTipBoxView()->isVisible());
    if (tipShown == 2)
        QVERIFY(t.view->directoryTipBoxView()->isVisible());
}

void HomeViewControllerTest::statusObserverNotifiesOverridesAndRestores() {
    Home t;
    t.connectTunnel();
    QCOMPARE(t.status(), 3);
    QCOMPARE(t.connection.startedWith.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(t.connection.startedWith[0]), kLoadReply);  // the whole reply
    QCOMPARE(t.home->vpnProcessStatus(), -1);
    QCOMPARE(t.view->bandwidth(), 2.5f);
    QCOMPARE(t.h.notifier->posted.size(), std::size_t(1));
    // Pushed servers first, in their order, then the service's own; the one
    // that is no address is dropped; a service without servers gets the pushed.
    QCOMPARE(t.dns.servers["eth0"],
             (std::vector<std::string>{"10.8.0.53", "10.8.0.54", "192.0.2.1"}));
    QCOMPARE(t.dns.servers["wlan0"], (std::vector<std::string>{"10.8.0.53", "10.8.0.54"}));
    QCOMPARE(t.home->dnsMapping().entries(),
             (std::vector<DnsMappingEntry>{{"eth0", "192.0.2.1"}, {"wlan0", "Empty"}}));
    QVERIFY(t.logged("vpn服务状态改变从 连接中状态 变化为 已连接状态"));

    // A status that repeats the view's is ignored.
    t.connection.deliver(TunnelStatus::Connected);
    QCOMPARE(t.h.notifier->posted.size(), std::size_t(1));

    t.tunnelGoesDown(1);
    QCOMPARE(t.h.notifier->posted.size(), std::size_t(2));
    QCOMPARE(t.dns.servers["eth0"], std::vector<std::string>{"192.0.2.1"});
    QVERIFY(t.dns.servers["wlan0"].empty());
    QVERIFY(t.home->dnsMapping().empty());  // dropped after the restore
    QCOMPARE(t.status(), 1);
    QVERIFY(t.view->link_error_Btn_bgView()->isHidden());  // a clean stop: no banner
    const auto restores = std::count_if(t.dns.calls.begin(), t.dns.calls.end(),
                                        [](const auto& c) { return c.rfind("restore ", 0) == 0; });
    t.home->recoverDns();  // the quit clean-up again: nothing left to do
    QCOMPARE(std::count_if(t.dns.calls.begin(), t.dns.calls.end(),
                           [](const auto& c) { return c.rfind("restore ", 0) == 0; }),
             restores);
}

void HomeViewControllerTest::disconnectedBranchBanners_data() {
    QTest::addColumn<int>("processStatus");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("banner");
    QTest::newRow("-1 never reported") << -1 << "VPN启动异常(子应用未启动)"
                                       << "VPN启动异常(无法启动)，请关闭应用或关机(非重启)重试";
    QTest::newRow("1 stopped by the user") << 1 << QString() << QString();
    QTest::newRow("20 was up") << 20 << "VPN关闭异常"
                               << "VPN关闭异常，请关闭应用重试";
    QTest::newRow("21 no descriptor") << 21 << "VPN启动异常(配置错误)"
                                      << "VPN启动异常(系统配置错误)，请关闭应用或关机(非重启)重试";
    QTest::newRow("56 server silent") << 56 << "VPN启动异常(当前节点无响应)"
                                      << "VPN启动异常(当前节点无响应)，请点击连接重试";
    QTest::newRow("57 helper silent")
        << 57 << "VPN启动异常(子应用无响应)"
        << "VPN启动异常(子应用无响应)，若此前已安装其他版本需关机(非重启)重试";
    QTest::newRow("other") << 9 << "VPN关闭异常: 9"
                           << "VPN关闭异常，请关闭应用重试";
}

void HomeViewControllerTest::disconnectedBranchBanners() {
    QFETCH(int, processStatus);
    QFETCH(QString, log);
    QFETCH(QString, banner);
    Home t;
    t.connectTunnel();
    if (processStatus != -1)
        t.home->handleNotification(
            reply(6, QStringLiteral(R"({"vpnProcessStatus": %1})").arg(processStatus)));
    t.tunnelGoesDown(-1);  // the helper ended without a stop reason
    QCOMPARE(t.status(), 1);
    QCOMPARE(t.view->link_error_Btn_bgView()->isVisible(), !banner.isEmpty());
    if (!banner.isEmpty()) {
        QCOMPARE(t.view->link_error_Btn_value(), banner);
        QVERIFY(t.logged(log.toStdString()));
        QVERIFY(t.logged("加载vpn失败 Error: " + banner.toStdString()));
    }
}

void HomeViewControllerTest::loadConfigurationReplies_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("log");
    QTest::addColumn<bool>("banner");
    QTest::newRow("1 broken") << 1 << "加载vpn配置失败 ,服务器不可用" << false;
    QTest::newRow("157 signed out") << 157 << "加载vpn配置失败 ,账号已退出" << false;
    QTest::newRow("165 loading") << 165 << "加载vpn配置失败 ,vpn加载中" << false;
    QTest::newRow("54 time-out") << 54 << "加载vpn配置失败" << true;
}

void HomeViewControllerTest::loadConfigurationReplies() {
    QFETCH(int, code);
    QFETCH(QString, log);
    QFETCH(bool, banner);
    Home t;
    QTest::mouseClick(t.view->link_Btn(), Qt::LeftButton);
    QCOMPARE(t.status(), 2);
    t.home->handleLoadVPNConfig(reply(code));
    QVERIFY(t.logged(log.toStdString()));
    QCOMPARE(t.status(), 1);  // never left connecting
    QVERIFY(t.connection.startedWith.empty());
    QCOMPARE(t.view->link_error_Btn_bgView()->isVisible(), banner);
    if (banner)
        QCOMPARE(t.view->link_error_Btn_value(), QStringLiteral("获取VPN配置失败，请重试"));
    // A reply after the user cancelled is dropped without a line.
    const auto lines = t.h.agent.appLog.size();
    t.home->handleLoadVPNConfig(kLoadReply);
    QCOMPARE(t.h.agent.appLog.size(), lines);
    QVERIFY(t.connection.startedWith.empty());
    // A start the connection refuses does not leave the view connecting either.
    t.connection.startError = "a tunnel helper is still running";
    QTest::mouseClick(t.view->link_Btn(), Qt::LeftButton);
    t.home->handleLoadVPNConfig(kLoadReply);
    QCOMPARE(t.status(), 1);
    QVERIFY(t.logged("开启vpn服务失败"));
}

void HomeViewControllerTest::configurationWithoutLocalPortIsNotStarted() {
    // Every loopback port taken (another local user can hold them all): the
    // agent's reply has no "localPort", which no helper can start with.
    QString withoutPort = kLoadReply;
    withoutPort.replace(QStringLiteral(R"( "localPort": 27428,)"), QString());
    for (const QString& json :
         {withoutPort, QString(kLoadReply).replace(QStringLiteral("27428"), QStringLiteral("0"))}) {
        Home t;
        QTest::mouseClick(t.view->link_Btn(), Qt::LeftButton);
        t.home->handleLoadVPNConfig(json);
        QVERIFY(t.connection.startedWith.empty());
        QCOMPARE(t.status(), 1);
        QVERIFY(t.view->link_error_Btn_bgView()->isVisible());
        QCOMPARE(t.view->link_error_Btn_value(), QStringLiteral("本机通信端口被占用，请稍后重试"));
        QVERIFY(t.logged("加载vpn配置失败 ,本机通信端口被占用"));
    }
}

void HomeViewControllerTest::notificationsTable() {
    Home t;
    t.connectTunnel();
    t.home->handleNotification(reply(
        0,
        R"({"tunnelQuality": {"inBandRtt": 12.5, "inBandLoss": 1, "outBandLoss": 2, "outBandRtt": 30}})"));
    QVERIFY(t.logged("网络质量参数汇报"));
    QVERIFY(t.view->VPNNoticefactonModel().has_value());
    QCOMPARE(t.view->VPNNoticefactonModel()->quality().InBandRtt, 12.5f);
    t.home->handleNotification(reply(6, R"({"vpnProcessStatus": 20})"));
    QCOMPARE(t.home->vpnProcessStatus(), 20);
    const auto lines = t.h.agent.appLog.size();
    for (int ignored : {2, 3, 7, -4}) t.home->handleNotification(reply(ignored));
    t.home->handleNotification(QStringLiteral("not json"));
    QCOMPARE(t.h.agent.appLog.size(), lines);
    QCOMPARE(t.status(), 3);
    QCOMPARE(t.connection.stops, 0);
}

void HomeViewControllerTest::administratorLogoutEndsInTheAlert() {
    Home t;
    QVERIFY(activated(t));
    t.home->handleNotification(reply(5));
    QVERIFY(t.logged("管理员强制下线 vpn账号无法使用"));
    QCOMPARE(t.h.agent.logouts, 1);
    // The program's own popup in the main window, no system message box.
    QVERIFY(!t.h.delegate->homeWindow()->window()->findChild<QMessageBox*>());
    client::PushLoginView* alert = t.view->pushLoginView();
    QVERIFY(alert->isVisible());
    QCOMPARE(alert->tipsTypeStatus(), 2);
    QVERIFY(alert->closeBtn()->isHidden());
    // The login window comes only when the alert is dismissed, from the keyboard too.
    QVERIFY(t.h.delegate->currentWindow() == t.h.delegate->homeWindow());
    QCOMPARE(QApplication::focusWidget(), alert->cancelBtn());
    QTest::keyClick(alert->cancelBtn(), Qt::Key_Space);
    QTRY_VERIFY(t.h.delegate->currentWindow() == t.h.delegate->loginWindow());
    QCOMPARE(t.h.agent.logouts, 1);
}

void HomeViewControllerTest::loginAgainAfterABrokenConnection_data() {
    QTest::addColumn<bool>("wasConnected");
    QTest::addColumn<bool>("loginFirst");
    QTest::newRow("connected, login succeeds before the tunnel is down") << true << true;
    QTest::newRow("connected, the tunnel is down before the login succeeds") << true << false;
    QTest::newRow("disconnected: no reconnect") << false << true;
}

void HomeViewControllerTest::loginAgainAfterABrokenConnection() {
    QFETCH(bool, wasConnected);
    QFETCH(bool, loginFirst);
    Home t;
    if (wasConnected)
        t.connectTunnel();
    const int loadsBefore = t.h.agent.loadRequests;
    t.home->handleNotification(reply(1));
    QVERIFY(t.view->reLoginLoadingView()->isVisible());
    QCOMPARE(t.connection.stops, wasConnected ? 1 : 0);
    QCOMPARE(t.h.agent.loginCalls.size(), std::size_t(1));
    QCOMPARE(t.h.agent.loginCalls[0].password, std::string("pw-1"));  // held, not read from a field
    QCOMPARE(t.h.agent.loginCalls[0].instanceId, std::string("box-7"));

    // A second notification 1 starts no second loop.
    t.home->handleNotification(reply(1));
    QCOMPARE(t.h.agent.loginCalls.size(), std::size_t(1));
    // Cannot connect: the overlay stays and the login is tried again later.
    t.home->handleLogin(reply(50));
    QVERIFY(t.view->reLoginLoadingView()->isVisible());
    QTRY_COMPARE(t.h.agent.loginCalls.size(), std::size_t(2));
    QVERIFY(t.logged("重新登录失败,重新登陆"));

    if (wasConnected && !loginFirst)
        t.tunnelGoesDown(1);
    t.home->handleLogin(reply(200));
    QVERIFY(t.view->reLoginLoadingView()->isHidden());
    if (wasConnected && loginFirst) {
        QCOMPARE(t.h.agent.loadRequests, loadsBefore);  // waits for the tunnel to be down
        t.tunnelGoesDown(1);
    }
    QCOMPARE(t.h.agent.loadRequests, loadsBefore + (wasConnected ? 1 : 0));
    QCOMPARE(t.status(), wasConnected ? 2 : 1);
    QTest::qWait(100);  // the loop has ended: no more attempts
    QCOMPARE(t.h.agent.loginCalls.size(), std::size_t(2));
}

void HomeViewControllerTest::loginAgainRefusedOrCancelledLogsOut() {
    for (int code : {400, 403, 462, 467}) {
        Home t;
        t.home->handleNotification(reply(1));
        t.home->handleLogin(reply(code));
        QCOMPARE(t.h.agent.logouts, 1);
        QVERIFY(t.h.delegate->currentWindow() == t.h.delegate->loginWindow());
    }
    Home t;
    t.home->handleNotification(reply(1));
    QTest::mouseClick(t.view->reLoginLoadingView()->goBackBtn(), Qt::LeftButton);
    QCOMPARE(t.h.agent.logouts, 1);
    QTest::qWait(100);
    QCOMPARE(t.h.agent.loginCalls.size(), std::size_t(1));  // the loop ended with the logout
}

void HomeViewControllerTest::loginAgainRefusedSaysWhyOnTheLoginWindow_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("wasConnected");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<int>("marks");  // fields highlighted: 2 account, 4 password, 8 instance
    QTest::newRow("400, zh") << 400 << false << "zh-Hans"
                             << "Mirel实例ID错误" << 14;
    QTest::newRow("403, tunnel up, en") << 403 << true << "en"
                                        << "账号密码错误" << 14;
    QTest::newRow("462, en") << 462 << false << "en"
                             << "该账号已在另一端登陆" << 0;
    QTest::newRow("467, tunnel up, zh") << 467 << true << "zh-Hans"
                                        << "账号被禁止登陆" << 0;
    QTest::newRow("467, en") << 467 << false << "en"
                             << "账号被禁止登陆" << 0;
}

void HomeViewControllerTest::loginAgainRefusedSaysWhyOnTheLoginWindow() {
    QFETCH(int, code);
    QFETCH(bool, wasConnected);
    QFETCH(QString, language);
    QFETCH(QString, warning);
    QFETCH(int, marks);
    Home t;
    t.h.delegate->preferenceModel().setLanguage(language);
    t.h.delegate->bundle().setLanguages(language);
    QTest::qWait(0);  // the switch redraws the windows
    if (wasConnected)
        t.connectTunnel();
    t.home->handleNotification(reply(1));
    t.home->handleLogin(reply(code));
    if (wasConnected) {
        // The sign-out waits for the tunnel to be down.
        QVERIFY(t.h.delegate->currentWindow() == t.h.delegate->homeWindow());
        t.tunnelGoesDown(1);
    }
    QCOMPARE(t.h.agent.logouts, 1);
    QVERIFY(t.h.delegate->currentWindow() == t.h.delegate->loginWindow());
    // The login window says why, as it does when a first sign-in is refused so.
    client::LoginView* login = t.h.delegate->loginWindow()->mainViewController()->mainView();
    QTRY_COMPARE(login->warningStr(), warning);
    QVERIFY(login->warninglabel()->isVisible());
    QCOMPARE(login->warninglabel()->text(), client::localizedString(warning));
    const int shown = (login->accountTextView()->ishighlighted() ? 2 : 0) +
                      (login->passwordTextView()->ishighlighted() ? 4 : 0) +
                      (login->companyCodeTextView()->ishighlighted() ? 8 : 0);
    QCOMPARE(shown, marks);
    saveScreenshot(
        *login, QStringLiteral("login_after_refused_sign_in_again_%1_%2").arg(code).arg(language));
    // A sign-out of the user's own says nothing.
    Home own;
    own.home->accountLogOut();
    QVERIFY(own.h.delegate->currentWindow() == own.h.delegate->loginWindow());
    QTest::qWait(20);
    QVERIFY(
        own.h.delegate->loginWindow()->mainViewController()->mainView()->warningStr().isEmpty());
}

void HomeViewControllerTest::escapeOnTheReLoginOverlayAsksBeforeSigningOut() {
    Home t;
    QVERIFY(activated(t));
    t.home->handleNotification(reply(1));
    client::ReLoginLoadingView* overlay = t.view->reLoginLoadingView();
    QVERIFY(overlay->isVisible());
    QCOMPARE(QApplication::focusWidget(), overlay->goBackBtn());
    QWidget* question = t.view->accont_signOut_view();
    client::TipBoxView* box = t.view->logoutTipBoxView();
    // Whatever is under the confirm button's middle: the question must be on top.
    auto onTop = [&](QWidget* control) {
        QWidget* hit = t.view->childAt(
            control->mapTo(t.view, QPoint(control->width() / 2, control->height() / 2)));
        return hit == control || control->isAncestorOf(hit);
    };

    // Escape asks; the session goes on meanwhile.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(t.h.agent.logouts, 0);
    QVERIFY(question->isVisible());
    QVERIFY(overlay->isVisible());
    QVERIFY(onTop(box->confirmButton()));
    QVERIFY(box->isAncestorOf(QApplication::focusWidget()));
    saveScreenshot(*t.view, QStringLiteral("re_login_escape_question"));
    // Escape again takes the question back; the overlay and its keys stay.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(question->isHidden());
    QVERIFY(overlay->isVisible());
    QCOMPARE(QApplication::focusWidget(), overlay->goBackBtn());
    QCOMPARE(t.h.agent.logouts, 0);
    // Asked again, the question's confirm signs out from the keyboard.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(question->isVisible());
    QTest::keyClick(box->confirmButton(), Qt::Key_Return);
    QCOMPARE(t.h.agent.logouts, 1);
    QVERIFY(t.h.delegate->currentWindow() == t.h.delegate->loginWindow());
}

// "Already online" (153) while the agent is itself signed in: the window ends
// that session and logs in again at once. A session that cannot be ended, or
// a 153 right after one was ended, waits for the next check; the tunnel comes
// back once a login again succeeds.
void HomeViewControllerTest::loginAgainAnsweredAlreadyOnline_data() {
    QTest::addColumn<int>("logoutCode");
    QTest::addColumn<bool>("againAfterTheEnd");
    QTest::newRow("the agent's session ends: logged in again at once") << 200 << false;
    QTest::newRow("153 right after the session ended: the next check") << 200 << true;
    QTest::newRow("nobody signed in here (157): the next check") << 157 << false;
    QTest::newRow("a tunnel keeps the session (160): the next check") << 160 << false;
}

void HomeViewControllerTest::loginAgainAnsweredAlreadyOnline() {
    QFETCH(int, logoutCode);
    QFETCH(bool, againAfterTheEnd);
    Home t;
    t.connectTunnel();
    t.home->handleNotification(reply(1));
    t.tunnelGoesDown(1);
    t.h.agent.logoutReply = reply(logoutCode).toStdString();
    t.home->handleLogin(reply(153));
    QVERIFY(t.logged("重新登录失败,用户在线。******App或SDKbug*****"));
    QVERIFY(t.view->reLoginLoadingView()->isVisible());
    QCOMPARE(t.h.agent.logouts, 1);
    // Without waiting for the check, only when a session was ended.
    QCOMPARE(t.h.agent.loginCalls.size(), std::size_t(logoutCode == 200 ? 2 : 1));
    std::size_t calls = 2;
    if (againAfterTheEnd) {
        t.home->handleLogin(reply(153));
        QCOMPARE(t.h.agent.logouts, 1);
        QCOMPARE(t.h.agent.loginCalls.size(), std::size_t(2));
        calls = 3;
    }
    QTRY_COMPARE(t.h.agent.loginCalls.size(), calls);
    QCOMPARE(t.h.agent.loginCalls.back().password, std::string("pw-1"));
    QVERIFY(t.h.delegate->currentWindow() == t.h.delegate->homeWindow());
    const int loads = t.h.agent.loadRequests;
    t.home->handleLogin(reply(200));
    QVERIFY(t.view->reLoginLoadingView()->isHidden());
    QCOMPARE(t.h.agent.loadRequests, loads + 1);
    QCOMPARE(t.status(), 2);
    QTest::qWait(100);
    QCOMPARE(t.h.agent.loginCalls.size(), calls);  // no check runs after the success
}

void HomeViewControllerTest::agentWithNobodySignedInLeadsBackToSignIn_data() {
    QTest::addColumn<bool>("throughPasswordChange");
    QTest::newRow("a connect") << false;
    QTest::newRow("a password change") << true;
}

void HomeViewControllerTest::agentWithNobodySignedInLeadsBackToSignIn() {
    QFETCH(bool, throughPasswordChange);
    Home t;
    // The agent answers "User is not online" (157): it has nobody signed in
    // while the window has.
    if (throughPasswordChange) {
        t.home->displaychangePasswordView();
        t.home->handleModifyPassword(reply(157));
        QVERIFY(t.view->changePasswordView()->isHidden());
    } else {
        QTest::mouseClick(t.view->link_Btn(), Qt::LeftButton);
        QCOMPARE(t.status(), 2);
        t.home->handleLoadVPNConfig(reply(157));
        QCOMPARE(t.status(), 1);
    }
    // Not a silent fall back: the connection-lost prompt, whose one button signs
    // out to the login window.
    client::PushLoginView* prompt = t.view->pushLoginView();
    QVERIFY(prompt->isVisible());
    QCOMPARE(prompt->cancelBtn()->defaultTitle(), client::localizedString("确定"));
    QVERIFY(t.logged("管控会话已失效，需重新登录"));
    QCOMPARE(t.h.agent.logouts, 0);
    QTest::mouseClick(prompt->cancelBtn(), Qt::LeftButton);
    QCOMPARE(t.h.agent.logouts, 1);
    QTRY_VERIFY(t.h.delegate->currentWindow() == t.h.delegate->loginWindow());
}

void HomeViewControllerTest::helperTipShowsTheCommandToRun_data() {
    QTest::addColumn<int>("activation");  // ActivationResult
    QTest::addColumn<bool>("installed");  // an installed program's, not a build tree's
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("tipKey");
    QTest::addColumn<bool>("helperTip");  // else the folder tip
    const QString script = QStringLiteral("sudo bash /home/al/mirel/scripts/install-helper");
    const QString install = QStringLiteral("sudo bash scripts/install --prefix /opt/velmora");
    QTest::newRow("missing: install it")
        << int(ActivationResult::Failed) << false << script << QStringLiteral("目录声明") << false;
    QTest::newRow("installed, missing: the administrator installs again")
        << int(ActivationResult::Failed) << true << install << QStringLiteral("已安装程序目录声明")
        << false;
    QTest::newRow("not in its group: join it, log in to the desktop again")
        << int(ActivationResult::NotPermitted) << false
        << QStringLiteral("sudo usermod -aG velmora-tunnel alice") << QStringLiteral("用户组声明")
        << true;
    QTest::newRow("in the group, not this login: no command, a new login")
        << int(ActivationResult::AwaitsNewLogin) << true << QString()
        << QStringLiteral("用户组待生效声明") << true;
    QTest::newRow("no capability: reinstall") << int(ActivationResult::NeedsApproval) << false
                                              << script << QStringLiteral("系统应用声明") << true;
    QTest::newRow("installed, no capability: the administrator installs again")
        << int(ActivationResult::NeedsApproval) << true << install
        << QStringLiteral("已安装程序权限声明") << true;
}

void HomeViewControllerTest::helperTipShowsTheCommandToRun() {
    QFETCH(int, activation);
    QFETCH(bool, installed);
    QFETCH(QString, command);
    QFETCH(QString, tipKey);
    QFETCH(bool, helperTip);
    Home t;
    t.h.delegate->bundle().setLanguages(QStringLiteral("en"));
    QTest::qWait(0);  // the language change reaches every view
    client::TipBoxView* tip =
        helperTip ? t.view->systemExtensionTipBoxView() : t.view->directoryTipBoxView();
    client::TipBoxView* other =
        helperTip ? t.view->directoryTipBoxView() : t.view->systemExtensionTipBoxView();
    // The helper's box told another case before: its tip follows the new one.
    t.activator.outcome = {ActivationResult(activation == int(ActivationResult::NotPermitted)
                                                ? ActivationResult::NeedsApproval
                                                : ActivationResult::NotPermitted),
                           "/usr/local/bin/VelmoraTunnel", "an earlier command", "earlier"};
    QTest::mouseClick(t.view->link_Btn(), Qt::LeftButton);
    QTest::mouseClick(t.view->systemExtensionTipBoxView()->closeButton(), Qt::LeftButton);
    QVERIFY(!t.view->accont_signOut_view()->isVisible());

    t.activator.outcome = {ActivationResult(activation), "/usr/local/bin/VelmoraTunnel",
                           command.toStdString(), "why it cannot start", installed};
    const QRect before = client::TipBoxView::frameIn(t.view->rect(), 2, false);
    QTest::mouseClick(t.view->link_Btn(), Qt::LeftButton);
    QVERIFY(tip->isVisible());
    QVERIFY(!other->isVisible());
    QCOMPARE(tip->tipText(), tipKey);
    QCOMPARE(tip->tipTextField()->text(), client::localizedString(tipKey));
    // A tip of a fault, not a question.
    QCOMPARE(tip->tipIcon()->imageName(), QStringLiteral("Warning"));
    QLabel* shown = tip->detailTextField();
    // The log line names why and what to do.
    const std::string remedy =
        command.isEmpty() ? std::string("注销桌面后重新登录") : command.toStdString();
    QVERIFY(std::any_of(t.h.agent.appLog.begin(), t.h.agent.appLog.end(), [&](const auto& line) {
        return line.find("why it cannot start") != std::string::npos &&
               line.find(remedy) != std::string::npos;
    }));
    QCOMPARE(t.h.agent.loadRequests, 0);
    if (command.isEmpty()) {
        // Nothing to run: neither a command nor its copy button.
        QVERIFY(shown->isHidden());
        QVERIFY(tip->copyButton()->isHidden());
        QVERIFY(tip->rect().contains(tip->tipTextField()->geometry()));
        return;
    }
    QVERIFY(shown->isVisible());
    QCOMPARE(shown->text(), command);
    QVERIFY(!shown->text().contains(QStringLiteral("setcap")));
    // Selectable, and inside the grown box.
    QVERIFY(shown->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(tip->height() > before.height());
    QVERIFY(tip->rect().contains(shown->geometry()));
    QVERIFY(shown->geometry().top() >= tip->tipTextField()->geometry().bottom());
    // The copy button under it puts the command on the clipboard, from the
    // keyboard too: it takes the focus first when the box opens.
    client::BaseButton* copy = tip->copyButton();
    QVERIFY(copy->isVisible());
    QVERIFY(tip->rect().contains(copy->geometry()));
    QVERIFY(copy->geometry().top() > shown->geometry().bottom());
    QCOMPARE(t.view->window()->focusWidget(), copy);
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(copy, Qt::Key_Return);
    QCOMPARE(QGuiApplication::clipboard()->text(), command);
    QCOMPARE(copy->defaultTitle(), QStringLiteral("Copied"));
}

void HomeViewControllerTest::signOutConfirmationClosesTheAccountMenu() {
    Home t;
    QTest::qWait(0);  // the language reaches every view
    QTest::mouseClick(t.view->titleBarView()->personalAvatarBtn(), Qt::LeftButton);
    QVERIFY(t.view->account_label_View()->isVisible());
    const QPoint inMenu = t.view->account_label_View()->geometry().center();
    const QColor menuOpen = t.view->grab().toImage().pixelColor(inMenu);
    QTest::mouseClick(t.view->account_signOut_Btn(), Qt::LeftButton);
    QVERIFY(t.view->logoutTipBoxView()->isVisible());
    // Under the dimming nothing of the menu stands out: it closed, and where
    // it was the window shows the dimmed background like its surroundings.
    QVERIFY(t.view->account_label_View()->isHidden());
    const QImage shown = t.view->grab().toImage();
    saveScreenshot(*t.view, QStringLiteral("sign_out_question"));
    QVERIFY(shown.pixelColor(inMenu) != menuOpen);
    // Cancel closes the question and leaves the menu closed.
    QTest::mouseClick(t.view->logoutTipBoxView()->cancelButton(), Qt::LeftButton);
    QVERIFY(t.view->accont_signOut_view()->isHidden());
    QVERIFY(t.view->account_label_View()->isHidden());
    QCOMPARE(t.h.agent.logouts, 0);
    // The question asked without the menu ever open looks the same.
    t.home->displaysignOutView();
    QCOMPARE(t.view->grab().toImage(), shown);
}

void HomeViewControllerTest::accountPageShowsTheInstanceId() {
    Home t;
    QCOMPARE(t.view->setUpView()->setUp_account_view()->email()->text(), QStringLiteral("box-7"));
}

void HomeViewControllerTest::invalidAccessServerReconnectsOnce() {
    Home t;
    t.connectTunnel();
    t.home->handleNotification(reply(4));
    QVERIFY(t.logged("网络不可用vpn服务无法使用"));
    QCOMPARE(t.connection.stops, 1);
    t.tunnelGoesDown(1);
    QCOMPARE(t.h.agent.loadRequests, 2);  // connects again by itself
    QCOMPARE(t.status(), 2);
    t.home->handleLoadVPNConfig(kLoadReply);
    t.connection.deliver(TunnelStatus::Connecting);
    t.connection.deliver(TunnelStatus::Connected);
    // The user's later disconnect stays a disconnect.
    QTest::mouseClick(t.view->link_Btn(), Qt::LeftButton);
    t.tunnelGoesDown(1);
    QCOMPARE(t.h.agent.loadRequests, 2);
    QCOMPARE(t.status(), 1);
    // Notification 4 while the tunnel is down leaves no wish behind either.
    t.home->handleNotification(reply(4));
    QTest::mouseClick(t.view->link_Btn(), Qt::LeftButton);
    t.home->handleLoadVPNConfig(kLoadReply);
    t.connection.deliver(TunnelStatus::Connected);
    QTest::mouseClick(t.view->link_Btn(), Qt::LeftButton);
    t.tunnelGoesDown(1);
    QCOMPARE(t.h.agent.loadRequests, 3);
}

void HomeViewControllerTest::logoutWaitsForTheTunnelAndWipesThePassword() {
    Home t;
    t.connectTunnel();
    QMetaObject::invokeMethod(t.view->pushLoginView(), "logoutRequested");
    QVERIFY(t.home->isLogoutBeforeStopVPN());
    QCOMPARE(t.connection.stops, 1);
    QCOMPARE(t.h.agent.logouts, 0);
    t.connection.deliver(TunnelStatus::Disconnecting, 1);
    QCOMPARE(t.dns.servers["eth0"], std::vector<std::string>{"192.0.2.1"});  // DNS back first
    QCOMPARE(t.h.agent.logouts, 0);
    t.connection.deliver(TunnelStatus::Disconnected, 1);
    QCOMPARE(t.h.agent.logouts, 1);
    QVERIFY(t.logged("退出登录成功"));
    QVERIFY(t.h.delegate->signInCredentials().isEmpty());
    QVERIFY(t.h.delegate->currentWindow() == t.h.delegate->loginWindow());

    // No configuration at all (status 0): the logout still completes.
    Home none([](Home& t2) { t2.store.saveError = "locked"; });
    QCOMPARE(none.status(), 0);
    none.home->accountLogOut();
    QCOMPARE(none.h.agent.logouts, 1);
    QVERIFY(none.h.delegate->currentWindow() == none.h.delegate->loginWindow());

    // A failed logout is logged and still leaves the main window.
    Home failing;
    failing.h.agent.logoutReply = R"({"code": 170, "message": "broken"})";
    failing.home->accountLogOut();
    QVERIFY(failing.logged("*******Bug 退出登录失败*********"));
    QVERIFY(failing.h.delegate->currentWindow() == failing.h.delegate->loginWindow());
}

void HomeViewControllerTest::earlierRunsHelperIsStoppedAndTheRecordMadeAgain() {
    Home t([](Home& t2) {
        t2.store.saved = {{"old", "MIREL—VPN", "x", {}, "1.1.1.1", true}};
        t2.connection.earlierRun = true;
    });
    QVERIFY(std::count(t.connection.calls.begin(), t.connection.calls.end(), "removeEarlierRun"));
    QVERIFY(t.logged("*****系统已经存在连接中的MIREL—VPN配置  移除该vpn连接*****"));
    QCOMPARE(t.store.saved.size(), std::size_t(1));
    QVERIFY(t.store.saved[0].identifier != "old");  // removed and made again
    QCOMPARE(t.status(), 1);
}

void HomeViewControllerTest::dnsThroughTheHelperLinesRefusesHostileValues() {
    std::vector<std::string> sent;
    std::map<std::string, std::string> answers{{"dns services", "dns services eth0"},
                                               {"dns get eth0", "dns servers 192.0.2.1"}};
    bool helperGone = false;
    int restoreOnlyRuns = 0;
    platform::HelperDnsBackend helper(
        [&](const std::string& line) -> std::optional<std::string> {
            if (helperGone)
                return std::nullopt;
            sent.push_back(line);
            const auto it = answers.find(line);
            return it != answers.end() ? it->second : std::string("dns ok");
        },
        [&] {
            ++restoreOnlyRuns;
            return std::string();
        });
    {
        Home t({}, &helper);
        t.connectTunnel();
        QVERIFY(std::count(sent.begin(), sent.end(), "dns set eth0 10.8.0.53 10.8.0.54 192.0.2.1"));
        for (const auto& line : sent)
            QVERIFY2(line.find(';') == std::string::npos && line.find("touch") == std::string::npos,
                     line.c_str());
        // A tunnel that reasserts keeps the first record of the originals.
        t.connection.deliver(TunnelStatus::Reasserting);
        t.connection.deliver(TunnelStatus::Connected);
        QCOMPARE(t.home->dnsMapping().entries(),
                 (std::vector<DnsMappingEntry>{{"eth0", "192.0.2.1"}}));
        // The helper died with its override in force: the restore-only mode runs.
        helperGone = true;
        t.tunnelGoesDown(-1);
        QCOMPARE(restoreOnlyRuns, 1);
        QVERIFY(t.home->dnsMapping().empty());
    }
    // A service list holding a shell expression is no list: nothing is changed.
    helperGone = false;
    sent.clear();
    answers["dns services"] = "dns services eth0 $(touch x)";
    Home hostile({}, &helper);
    hostile.connectTunnel();
    QCOMPARE(sent, std::vector<std::string>{"dns services"});
    QVERIFY(hostile.home->dnsMapping().empty());
}

void HomeViewControllerTest::dnsNotSetIsSaidWhereTheUserSeesIt_data() {
    QTest::addColumn<QString>("pushed");    // the reply's "dnsAddress"
    QTest::addColumn<QString>("services");  // the helper's answer to "dns services"
    QTest::addColumn<QString>("setEth0");   // its answer to a set of eth0 ("" for "dns ok")
    QTest::addColumn<QStringList>("sets");  // the sets the window asks for
    QTest::addColumn<bool>("said");
    const QStringList pushedSet{"dns set eth0 10.8.0.53 192.0.2.1", "dns set wlan0 10.8.0.53"};
    QTest::newRow("in force") << R"(["10.8.0.53"])"
                              << "dns services eth0 wlan0"
                              << "" << pushedSet << false;
    QTest::newRow("in force on one service of two")
        << R"(["10.8.0.53"])"
        << "dns services eth0 wlan0"
        << "dns failed systemd-resolved will not change eth0" << pushedSet << false;
    // What resolved refused whole once: the helper says so and nothing is in force.
    QTest::newRow("the helper refuses")
        << R"(["10.8.0.53"])"
        << "dns services eth0"
        << "dns failed SetLinkDNSEx eth0: Invalid DNS server address"
        << QStringList{"dns set eth0 10.8.0.53 192.0.2.1"} << true;
    // Addresses that cannot serve are left out, also one with a NUL; the rest works.
    QTest::newRow("bad addresses beside a good one")
        << R"(["127.0.0.53", "10.8.0.53\u0000x", "0.0.0.0", "10.8.0.54", "224.0.0.1"])"
        << "dns services eth0"
        << "" << QStringList{"dns set eth0 10.8.0.54 192.0.2.1"} << false;
    QTest::newRow("no pushed server can serve") << R"(["127.0.0.53", "255.255.255.255", "::1"])"
                                                << "dns services eth0"
                                                << "" << QStringList{} << true;
    QTest::newRow("no active service") << R"(["10.8.0.53"])"
                                       << "dns services"
                                       << "" << QStringList{} << true;
}

// Whether the pushed DNS servers are in force is said where the user looks:
// the main window's banner and a notification when none took effect, as the
// helper's refusals and unusable addresses are said in app.log. The tunnel
// stays up, and the word goes with the connection.
void HomeViewControllerTest::dnsNotSetIsSaidWhereTheUserSeesIt() {
    QFETCH(QString, pushed);
    QFETCH(QString, services);
    QFETCH(QString, setEth0);
    QFETCH(QStringList, sets);
    QFETCH(bool, said);
    std::vector<std::string> sent;
    const std::map<std::string, std::string> answers{{"dns services", services.toStdString()},
                                                     {"dns get eth0", "dns servers 192.0.2.1"},
                                                     {"dns get wlan0", "dns servers"}};
    platform::HelperDnsBackend helper(
        [&](const std::string& line) -> std::optional<std::string> {
            sent.push_back(line);
            if (const auto it = answers.find(line); it != answers.end())
                return it->second;
            if (line.rfind("dns set eth0", 0) == 0 && !setEth0.isEmpty())
                return setEth0.toStdString();
            return std::string("dns ok");
        },
        [] { return std::string(); });
    Home t({}, &helper);
    QTest::mouseClick(t.view->link_Btn(), Qt::LeftButton);
    t.home->handleLoadVPNConfig(
        QString(kLoadReply)
            .replace(QStringLiteral(R"(["10.8.0.53", "1.1.1.1;touch x", "10.8.0.54"])"), pushed));
    t.connection.deliver(TunnelStatus::Connecting);
    t.connection.deliver(TunnelStatus::Connected);
    QCOMPARE(t.status(), 3);

    QStringList asked;
    for (const auto& line : sent)
        if (line.rfind("dns set ", 0) == 0)
            asked << QString::fromStdString(line);
    QCOMPARE(asked, sets);
    const QString key = QString::fromUtf8(client::kDnsNotSetNoticeKey);
    QCOMPARE(t.view->link_error_Btn_bgView()->isVisible(), said);
    QCOMPARE(t.h.notifier->posted.size(), std::size_t(said ? 2 : 1));
    if (said) {
        QCOMPARE(t.view->link_error_Btn_value(), key);
        QCOMPARE(t.h.notifier->posted.back().second, client::localizedString(key));
    }
    const bool logged = std::any_of(
        t.h.agent.appLog.begin(), t.h.agent.appLog.end(),
        [](const std::string& entry) { return entry.find("设置DNS失败: ") != std::string::npos; });
    QCOMPARE(logged, said);
    if (pushed.contains(QStringLiteral("127.0.0.53")))
        QVERIFY(t.logged("DNS服务器已略过 127.0.0.53: a loopback address"));
    if (pushed.contains(QStringLiteral("u0000")))
        QVERIFY(t.logged("DNS服务器已略过 10.8.0.53?x: not an IP address"));

    t.tunnelGoesDown(1);
    QVERIFY(t.view->link_error_Btn_bgView()->isHidden());
}

QTEST_MAIN(HomeViewControllerTest)
#include "test_home_view_controller.moc"
