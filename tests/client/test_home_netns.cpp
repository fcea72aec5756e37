// The desktop program's main window end to end, in network namespaces made by
// the test: the real agent (CoreAgent), the real helper program VelmoraTunnel
// (started through `ip netns exec`, so the namespace's own resolv.conf is its
// /etc/resolv.conf) and the controller and access-server simulators, worked
// through the real windows with Qt Test clicks, offscreen.
//   - sign in, connect, ping through the tunnel; the namespace's resolv.conf
//     has the pushed servers first; disconnect puts it back byte for byte;
//   - a silenced access server: notification 4, and the window reconnects;
//   - kill -9 the helper while connected: the view returns to disconnected and
//     the DNS servers come back (the helper's restore-only mode).
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QDir>
#include <QtTest>
#include <fstream>
#include <sstream>

#include "client/core_agent.h"
#include "client/home_view_controller.h"
#include "client/home_window_controller.h"
#include "client/linux_tunnel_control.h"
#include "client/login_view_controller.h"
#include "tests/client/fakes.h"
#include "tests/support/namespace_resolv_conf.h"
#include "tests/support/netns.h"
#include "tests/support/road_run.h"

namespace mirel::test {
namespace {

using namespace std::chrono_literals;

void saveShot(QWidget* window, const char* name) {
    QDir().mkpath(MIREL_TEST_ARTEFACTS);
    window->grab().save(QStringLiteral(MIREL_TEST_ARTEFACTS "/home_netns_%1.png").arg(name));
}

const std::string kOwnResolvConf =
    "# the client namespace's own\nnameserver 192.0.2.1\noptions edns0\n";

class HomeWindowNetns : public ::testing::Test {
  protected:
    void SetUp() override {
        MIREL_REQUIRE_ROOT();
        client_ = std::make_unique<NetNamespace>();
        gateway_ = std::make_unique<NetNamespace>();
        connectVeth(*gateway_, "10.199.50.1/24", *client_, "10.199.50.2/24", "veth-gw", "veth-cl");
        road_ = std::make_unique<RoadRun>(*client_, *gateway_);
        resolv_ = std::make_unique<NamespaceResolvConf>(*client_, kOwnResolvConf);
        work_ = road_->workDir();
        ::setenv("VELMORA_TIMINGS", (work_ + "/timings.json").c_str(), 1);
        // The whole desktop program lives in the client namespace: its agent's
        // tasks start from this thread, and the helper is its child.
        enter_ = std::make_unique<EnterNetns>(client_->path());

        client::LinuxTunnelControl::Options options;
        options.helperCommand = {"ip", "netns", "exec", client_->name(), VELMORA_TUNNEL};
        options.helperArguments = {"--log-dir", work_ + "/helper-log", "--dns-state-dir",
                                   work_ + "/dns-state"};
        options.configurationStorePath = work_ + "/config/tunnel-configurations.json";
        options.runRecordPath = work_ + "/tunnel-helper.run";
        options.stopTimeout = 5s;
        options.helperAsRoot = true;
        tunnel_ = std::make_unique<client::LinuxTunnelControl>(options);

        shell_ = std::make_unique<testing::ShellHarness>();
        shell_->agentInUse = &agent_;
        shell_->shell.agentTimeoutSeconds = 20;
        shell_->config->configPath = QString::fromStdString(work_ + "/config.json");
        shell_->storeDirectory->result.path = QString::fromStdString(work_ + "/desktop");
        shell_->settings->setValue("isSelectAgreement", "YES");
        shell_->tunnelControl = &tunnel_->control();
        shell_->realHomeWindow = true;
    }

    void TearDown() override {
        shell_.reset();
        tunnel_.reset();
        enter_.reset();
        resolv_.reset();
        road_.reset();
        client_.reset();
        gateway_.reset();
    }

    // Signs in through the login window and waits for the main window.
    client::HomeViewController* signIn() {
        auto& app = shell_->makeDelegate();
        app.applicationDidFinishLaunching();
        auto* form = app.loginWindow()->mainViewController()->mainView();
        QTest::qWait(20);
        QTest::keyClicks(form->accountTextView()->textField(), "road");
        QTest::keyClicks(form->passwordTextView()->textField(), "road-password");
        QTest::keyClicks(form->companyCodeTextView()->textField(), "road-instance");
        QTest::keyClick(form->companyCodeTextView()->textField(), Qt::Key_Return);
        if (!QTest::qWaitFor(
                [&] {
                    return app.currentWindow() == app.homeWindow() && app.homeWindow() != nullptr;
                },
                60000))
            return nullptr;
        return app.homeWindow()->mainViewController();
    }

    bool waitStatus(client::HomeViewController* home, int status, int ms = 60000) {
        return QTest::qWaitFor([&] { return home->connectStatus() == status; }, ms);
    }

    bool pingThrough() {
        return runProgram({"ping", "-c", "2", "-i", "0.2", "-W", "2", kRoadBehindServer}).status ==
               0;
    }

    pid_t helperPid() const {
        std::ifstream in(work_ + "/tunnel-helper.run");
        pid_t pid = 0;
        in >> pid;
        return pid;
    }

    client::CoreAgent agent_;
    std::unique_ptr<NetNamespace> client_, gateway_;
    std::unique_ptr<RoadRun> road_;
    std::unique_ptr<NamespaceResolvConf> resolv_;
    std::unique_ptr<EnterNetns> enter_;
    std::unique_ptr<client::LinuxTunnelControl> tunnel_;
    std::unique_ptr<testing::ShellHarness> shell_;
    std::string work_;
};

TEST_F(HomeWindowNetns, ConnectPingDnsDisconnectThenASilentServerThenAKilledHelper) {
    client::HomeViewController* home = signIn();
    ASSERT_NE(home, nullptr) << "the main window did not open";
    client::HomeView* view = home->mainView();
    ASSERT_TRUE(waitStatus(home, client::vpn_status::Disconnected, 10000));
    saveShot(view->window(), "1_signed_in");

    QTest::mouseClick(view->link_Btn(), Qt::LeftButton);
    ASSERT_TRUE(waitStatus(home, client::vpn_status::Connected)) << home->connectStatus();
    saveShot(view->window(), "2_connected");
    EXPECT_TRUE(pingThrough());
    // The pushed servers first, in their order, then the namespace's own.
    EXPECT_EQ(readWholeFile(resolv_->path()),
              "nameserver 10.8.0.53\nnameserver 10.8.0.54\nnameserver 192.0.2.1\n"
              "# the client namespace's own\noptions edns0\n");

    QTest::mouseClick(view->link_Btn(), Qt::LeftButton);
    ASSERT_TRUE(waitStatus(home, client::vpn_status::Disconnected, 30000));
    ASSERT_TRUE(tunnel_->control().connection.status() == platform::TunnelStatus::Disconnected);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return readWholeFile(resolv_->path()) == kOwnResolvConf; }, 5000))
        << readWholeFile(resolv_->path());
    EXPECT_TRUE(view->link_error_Btn_bgView()->isHidden());  // a clean disconnect: no banner
    saveShot(view->window(), "3_disconnected");

    // A silenced access server: the agent reports it invalid, the window reconnects.
    QTest::mouseClick(view->link_Btn(), Qt::LeftButton);
    ASSERT_TRUE(waitStatus(home, client::vpn_status::Connected));
    const auto connectRequests = [&] {
        int n = 0;
        for (const auto& m : road_->controller().messages())
            n += sim::ControllerConversation::actionOf(m) == "ConnectVPNServerRequest";
        return n;
    };
    const int before = connectRequests();
    sim::Faults silent;
    silent.silent = true;
    road_->accessServer().setFaults(silent);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return home->connectStatus() != client::vpn_status::Connected; }, 60000));
    road_->accessServer().setFaults({});
    EXPECT_TRUE(QTest::qWaitFor([&] { return connectRequests() > before; }, 60000));
    ASSERT_TRUE(waitStatus(home, client::vpn_status::Connected, 60000)) << home->connectStatus();
    EXPECT_TRUE(pingThrough());
    saveShot(view->window(), "4_reconnected");

    // kill -9 the helper under a connected tunnel.
    // (The tunnel is up again after the reconnect.)
    ASSERT_NE(readWholeFile(resolv_->path()), kOwnResolvConf);
    const pid_t helper = helperPid();
    ASSERT_GT(helper, 0);
    ASSERT_EQ(::kill(helper, SIGKILL), 0);
    ASSERT_TRUE(waitStatus(home, client::vpn_status::Disconnected, 30000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return readWholeFile(resolv_->path()) == kOwnResolvConf; }, 10000))
        << readWholeFile(resolv_->path());
    EXPECT_TRUE(view->link_error_Btn_bgView()->isVisible());  // a crash is reported
    saveShot(view->window(), "5_helper_killed");
}

}  // namespace
}  // namespace mirel::test

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
