#pragma once

#include <chrono>

namespace mirel {

// Every timing constant of the agent's API level. Production values are the
// defaults; tests shrink them.
struct agentSettings {
    // How long Login and LoadVPN wait before answering 54, until SetTimeout changes it.
    double apiMaxDelaySeconds = 300.0;
    // The range SetTimeout accepts, both ends included (the message of code 102 names it).
    double minApiDelaySeconds = 1.0;
    double maxApiDelaySeconds = 30.0;
    // After a time-out event the connection's end answers the waiting call; if
    // it has not within this grace, the watcher answers 54 itself.
    std::chrono::milliseconds timeoutGrace{2000};
    // How long the logout action waits for the controller's logout reply.
    std::chrono::milliseconds logoutReplyWait{1000};
    // How long the password change and the update check wait for their reply.
    std::chrono::milliseconds requestReplyWait{5000};
    // How long the shutdown waits for an object-storage upload still running.
    std::chrono::milliseconds kestoShutdownWait{3000};
};

}  // namespace mirel
