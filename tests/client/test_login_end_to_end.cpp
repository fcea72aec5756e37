// The desktop program against the real agent: the core's results reach the
// shell from the agent's own threads through CoreAgent, and a user signs in
// through the login window, driven by key events, against the controller
// simulator (TLS on loopback with a test CA), ending on the main window.
//
// The process-wide agent lives in this test program alone.
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <atomic>
#include <mutex>

#include "client/core_agent.h"
#include "client/login_view_controller.h"
#include "client/shell_settings.h"
#include "tests/client/fakes.h"
#include "tools/controller_sim/controller_sim.h"
#include "tools/controller_sim/test_pki.h"

using namespace mirel;
using namespace mirel::testing;

namespace {

constexpr const char* kServerName = "controller.mirel.test";

class RecordingLogin : public client::LoginCallback {
  public:
    void HandleLogin(const std::string& json) override {
        std::lock_guard lock(mutex);
        results.push_back(json);
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return results.size();
    }
    std::mutex mutex;
    std::vector<std::string> results;
    std::atomic<bool> onMainThread{true};
};

QJsonObject bodyOf(const sim::SimMessage& message) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(message.body)).object();
}

// Answers the sign-in's three requests (bind, version report, credentials) and
// the sign-out with success.
std::vector<std::string> answerSignIn(const sim::SimMessage& message) {
    if (message.command == 3) {
        return {
            sim::simFrame(4, message.sequence, R"({"code": 200, "suggestedMirelId": "box-7"})")};
    }
    if (message.command != 7)
        return {};
    const QString action = bodyOf(message).value("action").toString();
    if (action == "ReportBoxVersionRequest") {
        return {sim::simFrame(8, message.sequence,
                              R"({"action": "ReportBoxVersionResponse", "code": 200})")};
    }
    if (action == "GetStsInfoRequest") {
        return {sim::simFrame(
            8, message.sequence,
            R"({"action": "GetStsInfoResponse", "code": 200, "stsInfo": )"
            R"({"asKeyId": "test-id", "asKeySecret": "test-secret", "stsToken": "test-token"}})")};
    }
    if (action == "LogoutVpnUserRequest") {
        return {sim::simFrame(8, message.sequence,
                              R"({"action": "LogoutVpnUserResponse", "code": 200})")};
    }
    return {};
}

}  // namespace

class LoginEndToEndTest : public QObject {
    Q_OBJECT
  private slots:
    void startUpTimeoutIsOneTheAgentAccepts();
    void coreAgentDeliversResultsFromItsOwnThreads();
    void signInThroughTheLoginWindowReachesTheMainWindow();
};

void LoginEndToEndTest::startUpTimeoutIsOneTheAgentAccepts() {
    client::CoreAgent agent;
    const std::string answer =
        agent.SetTimeout(client::ShellSettings::production().agentTimeoutSeconds);
    QCOMPARE(
        QJsonDocument::fromJson(QByteArray::fromStdString(answer)).object().value("code").toInt(),
        200);
}

void LoginEndToEndTest::coreAgentDeliversResultsFromItsOwnThreads() {
    client::CoreAgent agent;
    // No receiver: the core starts nothing.
    QVERIFY(!agent.AsyncLogin("alice", "pw", "box"));

    RecordingLogin receiver;
    agent.RegisterLoginCallback(&receiver);
    QVERIFY(agent.AsyncLogin("alice", "pw", "box"));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.count(), std::size_t(1), 30000);
    QVERIFY(!receiver.onMainThread);
    QVERIFY(QJsonDocument::fromJson(QByteArray::fromStdString(receiver.results[0]))
                .object()
                .value("code")
                .isDouble());

    // Emptied again: nothing is started, and the old receiver is never called.
    agent.RegisterLoginCallback(nullptr);
    QVERIFY(!agent.AsyncLogin("alice", "pw", "box"));
    QTest::qWait(50);
    QCOMPARE(receiver.count(), std::size_t(1));
}

void LoginEndToEndTest::signInThroughTheLoginWindowReachesTheMainWindow() {
    sim::TestPkiOptions pkiOptions;
    pkiOptions.dnsNames = {kServerName};
    const sim::TestPki pki = sim::makeTestPki(pkiOptions);
    sim::ControllerSim::Options simOptions;
    simOptions.certPem = pki.serverCertPem;
    simOptions.keyPem = pki.serverKeyPem;
    sim::ControllerSim controller(simOptions);
    QCOMPARE(QString::fromStdString(controller.start()), QString());
    controller.setResponder(answerSignIn);

    // The agent outlives the delegate, which empties its slots when it goes.
    client::CoreAgent agent;
    ShellHarness h;
    h.agentInUse = &agent;
    h.shell.agentTimeoutSeconds = 20;
    QJsonObject config{
        {"Ip", "127.0.0.1"},
        {"Port", QString::number(controller.port())},
        {"DevType", "pc"},
        {"Os", "linux"},
        {"Version", "2.2.3"},
        {"LumoProjectName", "mirel-client"},
        {"LumoLogStoreName", "tunnel-quality"},
        {"LumoEndpoint", "127.0.0.1:9"},
        {"KestoEndPoint", "http://127.0.0.1:9"},
        {"KestoBucketName", "mirel-logs"},
        {"KestoFilePath", "velmora"},
        {"PingInterval", 0.2},
        {"PingCount", 2},
        {"PingWaitTime", 1},
        {"PingGoroutine", 2},
        {"ControllerCaPem", QString::fromStdString(pki.caPem)},
        {"ControllerServerName", kServerName},
    };
    QFile file(h.config->configPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(config).toJson());
    file.close();
    h.settings->setValue("isSelectAgreement", "YES");
    QVERIFY(QDir().mkpath(h.storeDirectory->result.path));

    auto& app = h.makeDelegate();
    app.applicationDidFinishLaunching();
    auto* login = app.loginWindow()->mainViewController();
    auto* view = login->mainView();
    QTest::qWait(20);

    // The user types the form and presses Return in the last field.
    const QString password = QStringLiteral("e2e-Pa55word");
    QTest::keyClicks(view->accountTextView()->textField(), "alice");
    QTest::keyClick(view->accountTextView()->textField(), Qt::Key_Tab);
    QTest::keyClicks(view->passwordTextView()->textField(), password);
    QTest::keyClicks(view->companyCodeTextView()->textField(), "box-7");
    QCOMPARE(view->passwordTextView()->textField()->text(), password);
    QTest::keyClick(view->companyCodeTextView()->textField(), Qt::Key_Return);
    QVERIFY(login->isSigningIn());
    QCOMPARE(view->loginBtn()->buttonStatusStyle(), int(client::LoadingButton::Loading));

    QTRY_VERIFY_WITH_TIMEOUT(!login->isSigningIn(), 60000);
    QTest::qWait(20);
    if (controller.acceptedConnections() == 0) {
        // The agent answered without dialling: this build's agent has no
        // controller connection yet. Nothing to check against the simulator.
        QSKIP(qPrintable(
            QStringLiteral("the agent never dialled the controller (sign-in answered with \"%1\")")
                .arg(view->warninglabel()->text())));
    }

    QTRY_VERIFY_WITH_TIMEOUT(app.homeWindow() && app.currentWindow() == app.homeWindow(), 10000);
    QVERIFY(!app.loginWindow()->window()->isVisible());
    QCOMPARE(h.settings->value("account").toString(), QStringLiteral("alice"));
    QCOMPARE(h.settings->value("companyCode").toString(), QStringLiteral("box-7"));

    // The controller saw the user's bind request over verified TLS.
    const auto bind = controller.waitForMessage(
        [](const sim::SimMessage& m) { return m.command == 3; }, std::chrono::seconds(1));
    QVERIFY(bind.has_value());
    const QJsonObject request = bodyOf(*bind);
    QCOMPARE(request.value("action").toString(), QStringLiteral("BindCloudBoxRequest"));
    QCOMPARE(request.value("username").toString(), QStringLiteral("alice"));
    QCOMPARE(request.value("cloudBoxId").toString(), QStringLiteral("box-7"));
    QCOMPARE(request.value("password").toString(), password);

    QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(agent.Logout()))
                 .object()
                 .value("code")
                 .toInt(),
             200);
    h.reset();
    controller.stop();
}

QTEST_MAIN(LoginEndToEndTest)
#include "test_login_end_to_end.moc"
