#pragma once

// The main window's controller on fakes of the agent, the configuration store,
// the tunnel connection, the helper activation and DNS, signed in as "alice".
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <functional>

#include "client/home_view_controller.h"
#include "client/home_window_controller.h"
#include "platform/fake/fake_tunnel_control.h"
#include "tests/client/fakes.h"

namespace mirel::testing {

inline const QString kLoadReply = QStringLiteral(
    R"({"code": 200, "message": "Success", "extra": {"bandwidth": 2.5,)"
    R"( "dnsAddress": ["10.8.0.53", "1.1.1.1;touch x", "10.8.0.54"], "serverIp": "10.199.50.1",)"
    R"( "serverPort": "7000", "tunnelIp": "10.199.100.2/24", "routeEntries": ["10.199.60.0/24"],)"
    R"( "localPort": 27428, "linkToken": "secret-token"}})");

inline QString reply(int code, const QString& extra = QString()) {
    return QStringLiteral(R"({"code": %1, "message": "m"%2})")
        .arg(code)
        .arg(extra.isEmpty() ? QString() : QStringLiteral(R"(, "extra": %1)").arg(extra));
}

// The main window on fakes, signed in as "alice", its window shown.
struct Home {
    explicit Home(std::function<void(Home&)> before = {}, platform::DnsBackend* backend = nullptr)
        : control{store, connection, activator,
                  backend ? *backend : static_cast<platform::DnsBackend&>(dns),
                  std::chrono::milliseconds(30)} {
        dns.active = {"eth0", "wlan0"};
        dns.servers = {{"eth0", {"192.0.2.1"}}, {"wlan0", {}}};
        if (before)
            before(*this);
        h.tunnelControl = &control;
        h.realHomeWindow = true;
        auto& app = h.makeDelegate();
        app.signInCredentials().remember("alice", "pw-1", "box-7");
        app.goHomeWindow();
        home = app.homeWindow()->mainViewController();
        view = home->mainView();
    }
    int status() const { return int(view->connectStatus()); }
    // Whether app.log got `line` (the fake keeps "<level> <line>").
    bool logged(const std::string& line) const {
        return std::any_of(h.agent.appLog.begin(), h.agent.appLog.end(), [&](const auto& entry) {
            return entry.size() > 2 && entry.substr(entry.find(' ') + 1) == line;
        });
    }
    int journalCount(const std::string& entry) const {
        return int(std::count(h.journal.begin(), h.journal.end(), entry));
    }
    // Brings the tunnel up through a click, the agent's reply and the statuses.
    void connectTunnel() {
        QTest::mouseClick(view->link_Btn(), Qt::LeftButton);
        home->handleLoadVPNConfig(kLoadReply);
        connection.deliver(platform::TunnelStatus::Connecting);
        connection.deliver(platform::TunnelStatus::Connected);
    }
    // The helper reports what it stopped with, then its statuses follow.
    void tunnelGoesDown(int reason) {
        connection.deliver(platform::TunnelStatus::Disconnecting, reason);
        connection.deliver(platform::TunnelStatus::Disconnected, reason);
    }

    // The layers outlive the shell and its windows (declared first, ended last).
    platform::FakeConfigurationStore store;
    platform::FakeTunnelConnection connection;
    platform::FakeHelperActivator activator;
    platform::FakeDnsBackend dns;
    client::TunnelControl control;
    ShellHarness h;
    client::HomeViewController* home = nullptr;
    client::HomeView* view = nullptr;
};

}  // namespace mirel::testing
