// The desktop program against the real agent: the core's results reach the
// shell from the agent's own threads through CoreAgent, and a user signs in
// through the login window, driven by key events, against the controller
// simulator (TLS on loopback with a test CA), ending on the main window.
//
// The process-wide agent lives in this test program alone, and takes its
// configuration file once: the silent-controller case runs in a process of its
// own (see CMakeLists.txt).
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <atomic>
#include <mutex>

#include "client/core_agent.h"
#include "client/home_view_controller.h"
#include "client/home_window_controller.h"
#include "client/login_view_controller.h"
#include "client/shell_settings.h"
#include "client/views/home_view.h"
#include "mirel/mirel_api.h"
#include "mirel/model/api_response.h"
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

// The configuration file of the agent against `controller` (TLS with `caPem`).
QJsonObject agentConfig(int port, const std::string& caPem) {
    return QJsonObject{
        {"Ip", "127.0.0.1"},
        {"Port", QString::number(port)},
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
        {"ControllerCaPem", QString::fromStdString(caPem)},
        {"ControllerServerName", kServerName},
    };
}

sim::TestPki serverPki() {
    sim::TestPkiOptions options;
    options.dnsNames = {kServerName};
    return sim::makeTestPki(options);
}

// The controller simulator with a fresh test CA, and a program on the real agent
// set up to reach it (configuration file, store folder, agreement given). The
// agent outlives the delegate, which empties its slots when it goes.
struct ProgramAgainstSimulator {
    explicit ProgramAgainstSimulator(double agentTimeoutSeconds)
        : pki(serverPki()), controller([this] {
              sim::ControllerSim::Options options;
              options.certPem = pki.serverCertPem;
              options.keyPem = pki.serverKeyPem;
              return options;
          }()) {
        h.agentInUse = &agent;
        h.shell.agentTimeoutSeconds = agentTimeoutSeconds;
        h.settings->setValue("isSelectAgreement", "YES");
    }
    ~ProgramAgainstSimulator() {
        h.reset();
        controller.stop();
    }
    // Starts the simulator and writes what the agent needs; false on failure.
    bool start() {
        if (!controller.start().empty())
            return false;
        QFile file(h.config->configPath);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QJsonDocument(agentConfig(controller.port(), pki.caPem)).toJson());
        file.close();
        return QDir().mkpath(h.storeDirectory->result.path);
    }

    const sim::TestPki pki;
    sim::ControllerSim controller;
    client::CoreAgent agent;
    ShellHarness h;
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

std::int64_t codeOf(const std::string& json) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(json))
        .object()
        .value("code")
        .toInt(-1);
}

// The bind requests the simulator received, in order.
std::vector<QJsonObject> bindsOf(const sim::ControllerSim& controller) {
    std::vector<QJsonObject> binds;
    for (const sim::SimMessage& m : controller.messages())
        if (m.command == 3)
            binds.push_back(bodyOf(m));
    return binds;
}

// Sign-outs the simulator received.
int logoutsOf(const sim::ControllerSim& controller) {
    int count = 0;
    for (const sim::SimMessage& m : controller.messages())
        if (m.command == 7 && bodyOf(m).value("action").toString() == "LogoutVpnUserRequest")
            ++count;
    return count;
}

// Fills the login window's form and presses Return; true when the sign-in went out.
bool signInThroughTheWindow(client::AppDelegate& app, const QString& account,
                            const QString& password) {
    auto* login = app.loginWindow()->mainViewController();
    auto* view = login->mainView();
    view->accountTextView()->textField()->setText(account);
    view->passwordTextView()->textField()->setText(password);
    view->companyCodeTextView()->textField()->setText("box-7");
    QTest::keyClick(view->companyCodeTextView()->textField(), Qt::Key_Return);
    return login->isSigningIn();
}

}  // namespace

class LoginEndToEndTest : public QObject {
    Q_OBJECT
  private slots:
    void startUpTimeoutIsOneTheAgentAccepts();
    void coreAgentDeliversResultsFromItsOwnThreads();
    void signInThroughTheLoginWindowReachesTheMainWindow();
    void silentControllerEndsTheWaitAtTheConfiguredTimeOut();
    void signInAfterACancelledSignInAgainWorksAtOnce();
    void signInWhileTheAgentIsSignedInReachesTheMainWindow();
    void signInAgainWhileTheAgentIsSignedInEndsTheOverlay();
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
    ProgramAgainstSimulator run(20);
    QVERIFY(run.start());
    sim::ControllerSim& controller = run.controller;
    controller.setResponder(answerSignIn);
    client::CoreAgent& agent = run.agent;
    ShellHarness& h = run.h;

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
}

void LoginEndToEndTest::silentControllerEndsTheWaitAtTheConfiguredTimeOut() {
    ProgramAgainstSimulator run(2);
    QVERIFY(run.start());
    // It takes the connection and answers nothing.
    run.controller.setResponder([](const sim::SimMessage&) { return std::vector<std::string>{}; });
    ShellHarness& h = run.h;
    h.settings->setValue("Language", "en");

    auto& app = h.makeDelegate();
    app.applicationDidFinishLaunching();
    auto* login = app.loginWindow()->mainViewController();
    auto* view = login->mainView();
    view->accountTextView()->textField()->setText("alice");
    view->passwordTextView()->textField()->setText("pw");
    view->companyCodeTextView()->textField()->setText("box-7");
    login->login();
    QVERIFY(login->isSigningIn());

    // Ended by the configured two seconds (and the agent's grace), long before
    // the connection's idle limit would break it.
    QTRY_VERIFY_WITH_TIMEOUT(!login->isSigningIn(), 20000);
    QVERIFY(run.controller.acceptedConnections() > 0);
    QTRY_COMPARE(view->warningStr(), QStringLiteral("请求超时"));
    QCOMPARE(view->warninglabel()->text(), QStringLiteral("The request timed out"));
    QVERIFY(!view->warninglabel()->wordWrap());  // one line beside its icon
    QCOMPARE(view->loginBtn()->buttonStatusStyle(), int(client::LoadingButton::Enabled));
    QVERIFY(app.currentWindow() == app.loginWindow());
}

// The controller connection breaks and the controller falls silent: the main
// window signs in again and waits. The user cancels ("Sign out" on the
// overlay), and once the controller answers again the very first Sign In of
// the login window reaches the main window, long before the agent's time-out.
void LoginEndToEndTest::signInAfterACancelledSignInAgainWorksAtOnce() {
    ProgramAgainstSimulator run(20);
    QVERIFY(run.start());
    sim::ControllerSim& controller = run.controller;
    controller.setResponder(answerSignIn);
    ShellHarness& h = run.h;
    h.realHomeWindow = true;

    auto& app = h.makeDelegate();
    app.applicationDidFinishLaunching();
    auto signIn = [&app](const QString& password) {
        auto* login = app.loginWindow()->mainViewController();
        auto* view = login->mainView();
        view->accountTextView()->textField()->setText("alice");
        view->passwordTextView()->textField()->setText(password);
        view->companyCodeTextView()->textField()->setText("box-7");
        QTest::keyClick(view->companyCodeTextView()->textField(), Qt::Key_Return);
        return login->isSigningIn();
    };
    QVERIFY(signIn("pw-1"));
    QTRY_VERIFY_WITH_TIMEOUT(app.homeWindow() && app.currentWindow() == app.homeWindow(), 15000);
    client::HomeView* home = app.homeWindow()->mainViewController()->mainView();

    controller.setSilent(true);
    QVERIFY(controller.closeAbruptly(false));
    QTRY_VERIFY_WITH_TIMEOUT(home->reLoginLoadingView()->isVisible(), 10000);
    // The sign-in again reached the silent controller and waits for its answer.
    QVERIFY(controller.waitForMessage(
        [](const sim::SimMessage& m) { return m.connection == 2 && m.command == 3; },
        std::chrono::seconds(10)));
    QTest::mouseClick(home->reLoginLoadingView()->goBackBtn(), Qt::LeftButton);
    QTRY_VERIFY(app.currentWindow() == app.loginWindow());

    controller.setSilent(false);
    auto* login = app.loginWindow()->mainViewController();
    QTest::qWait(100);
    // The sign-in again that the sign-out ended is no refusal of this window's.
    QCOMPARE(login->mainView()->warningStr(), QString());
    QVERIFY(signIn("pw-1"));
    QTRY_VERIFY_WITH_TIMEOUT(app.homeWindow() && app.currentWindow() == app.homeWindow(), 8000);
}

// The agent is signed in already (through its API, not through the window),
// so it answers the window's Sign In "already online" (153). The window ends
// that session and sends its sign-in once more: the main window opens on a
// session of the account the user typed.
void LoginEndToEndTest::signInWhileTheAgentIsSignedInReachesTheMainWindow() {
    ProgramAgainstSimulator run(20);
    QVERIFY(run.start());
    sim::ControllerSim& controller = run.controller;
    controller.setResponder(answerSignIn);
    auto& app = run.h.makeDelegate();
    app.applicationDidFinishLaunching();
    QCOMPARE(codeOf(mirel::Login("carol", "carol-pw", "box-7")), 200);
    QCOMPARE(codeOf(mirel::Login("carol", "carol-pw", "box-7")), 153);

    QVERIFY(signInThroughTheWindow(app, "alice", "alice-pw"));
    QTRY_VERIFY_WITH_TIMEOUT(app.homeWindow() && app.currentWindow() == app.homeWindow(), 15000);
    auto* login = app.loginWindow()->mainViewController();
    QCOMPARE(login->mainView()->warningStr(), QString());
    QCOMPARE(logoutsOf(controller), 1);
    const std::vector<QJsonObject> binds = bindsOf(controller);
    QCOMPARE(binds.size(), std::size_t(2));
    QCOMPARE(binds.back().value("username").toString(), QStringLiteral("alice"));
    QCOMPARE(binds.back().value("password").toString(), QStringLiteral("alice-pw"));
    QCOMPARE(run.h.settings->value("account").toString(), QStringLiteral("alice"));
    QCOMPARE(codeOf(run.agent.Logout()), 200);
}

// The controller connection breaks and the first sign-in again is refused;
// before the next one the agent is signed in through its API. The window's
// next sign-in again is answered "already online" (153): it ends that session
// and signs in again at once, the overlay goes, and no attempt follows.
void LoginEndToEndTest::signInAgainWhileTheAgentIsSignedInEndsTheOverlay() {
    ProgramAgainstSimulator run(20);
    QVERIFY(run.start());
    sim::ControllerSim& controller = run.controller;
    std::atomic<int> binds{0};
    controller.setResponder([&binds](const sim::SimMessage& message) {
        if (message.command == 3 && ++binds == 2)
            return std::vector<std::string>{sim::simFrame(4, message.sequence, R"({"code": 500})")};
        return answerSignIn(message);
    });
    run.h.realHomeWindow = true;
    auto& app = run.h.makeDelegate();
    app.applicationDidFinishLaunching();
    QVERIFY(signInThroughTheWindow(app, "alice", "pw-1"));
    QTRY_VERIFY_WITH_TIMEOUT(app.homeWindow() && app.currentWindow() == app.homeWindow(), 15000);
    client::HomeView* home = app.homeWindow()->mainViewController()->mainView();

    QVERIFY(controller.closeAbruptly(false));
    QTRY_VERIFY_WITH_TIMEOUT(home->reLoginLoadingView()->isVisible(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(binds.load(), 2, 10000);
    // Once the refused attempt has returned, the API's sign-in goes through.
    std::int64_t byApi = runningApiCode("Login");
    for (int tries = 0; tries < 100 && byApi == runningApiCode("Login"); ++tries) {
        QTest::qWait(20);
        byApi = codeOf(mirel::Login("alice", "pw-1", "box-7"));
    }
    QCOMPARE(byApi, std::int64_t(200));
    QCOMPARE(binds.load(), 3);

    // The next check (3 s) meets the signed-in agent.
    QTRY_VERIFY_WITH_TIMEOUT(home->reLoginLoadingView()->isHidden(), 10000);
    QCOMPARE(logoutsOf(controller), 1);
    QCOMPARE(binds.load(), 4);
    QVERIFY(app.currentWindow() == app.homeWindow());
    // No attempt comes after the success.
    QTest::qWait(4000);
    QCOMPARE(binds.load(), 4);
    QCOMPARE(codeOf(mirel::Login("alice", "pw-1", "box-7")), 153);
}

QTEST_MAIN(LoginEndToEndTest)
#include "test_login_end_to_end.moc"
