/*
 * Ends the session at quit as a small timer-driven state machine: start() either signs out on the
 * next event-loop turn or stops the tunnel and begins polling, and poll() stops at a disconnected
 * status or at the deadline. Every path ends in finish(), which hands control back through done.
 * home_ is a QPointer, so a main window deleted meanwhile reads as no configuration and the
 * agent's Logout is used.
 */
#include "client/quit_cleanup.h"

#include <QDebug>

namespace mirel::client {

QuitCleanup::QuitCleanup(HomeViewController* home, AgentApi& agent, std::chrono::milliseconds bound,
                         std::chrono::milliseconds pollInterval, std::function<void()> done)
    : home_(home), agent_(agent), bound_(bound), interval_(pollInterval), done_(std::move(done)) {
    timer_.setInterval(interval_);
    connect(&timer_, &QTimer::timeout, this, &QuitCleanup::poll);
}

void QuitCleanup::start() {
    const int status = home_ ? home_->connectStatus() : vpn_status::NoConfiguration;
    if (status == vpn_status::NoConfiguration || status == vpn_status::Disconnected) {
        // Deferred to the event loop so done never runs inside start().
        QTimer::singleShot(0, this, [this, status] { signOut(status); });
        return;
    }
    // The DNS servers are put back before the tunnel is asked to stop.
    home_->recoverDns();
    home_->stopVPNService();
    // The steady clock ignores wall-clock changes; with a bound of 10000 ms and a 100 ms interval
    // the status is read about 100 times.
    deadline_ = std::chrono::steady_clock::now() + bound_;
    timer_.start();
}

void QuitCleanup::poll() {
    const int status = home_ ? home_->connectStatus() : vpn_status::NoConfiguration;
    if (status == vpn_status::NoConfiguration || status == vpn_status::Disconnected) {
        timer_.stop();
        signOut(status);
        return;
    }
    if (std::chrono::steady_clock::now() < deadline_)
        return;
    timer_.stop();
    // duration_cast truncates: 10000 ms gives 10, 1500 ms gives 1.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound_).count();
    agent_.AppLog(1, "退出时隧道未在" + std::to_string(seconds) + "秒内停止，直接退出登录");
    qWarning().noquote() << "Quit: the tunnel did not stop in time (status" << status
                         << "); signing out anyway";
    agent_.Logout();
    finish();
}

void QuitCleanup::signOut(int status) {
    if (home_ && status == vpn_status::Disconnected) {
        home_->accountLogOut();
    } else {
        // The main window's sign-out would wait for a tunnel stop that cannot come.
        agent_.Logout();
    }
    finish();
}

void QuitCleanup::finish() {
    if (!done_)
        return;
    // done_ is moved out and explicitly cleared before the call, because a moved-from
    // std::function is not guaranteed empty; any later finish() then returns early.
    auto done = std::move(done_);
    done_ = nullptr;
    done();
}

}  // namespace mirel::client
