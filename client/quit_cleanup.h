#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>

#include "client/agent_api.h"
#include "client/home_window_controller.h"

namespace mirel::client {

// The orderly end of a signed-in session before the program exits, run when the
// main window is current:
//  - no tunnel configuration (status 0): the agent's Logout;
//  - disconnected (1): the main window's sign-out (accountLogOut);
//  - any other status: restore the DNS servers, ask the tunnel to stop, wait until
//    the status reads disconnected (then sign out as above) or, at most `bound`,
//    after which the agent's Logout signs the user out anyway.
// `done` runs exactly once, on the main thread, when the clean-up has finished;
// never from inside start(). Waiting uses a timer, not a nested event loop.
class QuitCleanup : public QObject {
    Q_OBJECT
  public:
    QuitCleanup(HomeViewController* home, AgentApi& agent, std::chrono::milliseconds bound,
                std::chrono::milliseconds pollInterval, std::function<void()> done);

    void start();

  private:
    void poll();
    void signOut(int status);
    void finish();

    QPointer<HomeViewController> home_;
    AgentApi& agent_;
    std::chrono::milliseconds bound_;
    std::chrono::milliseconds interval_;
    std::function<void()> done_;
    QTimer timer_;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace mirel::client
