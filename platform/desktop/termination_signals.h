#pragma once

#include <functional>

namespace mirel::desktop {

// Turns the requests to end the program that arrive as signals (SIGTERM from the
// session or a service manager, SIGINT, SIGHUP) into one call on the main thread,
// so the program's own orderly quit runs instead of an abrupt end.
class TerminationSignals {
  public:
    virtual ~TerminationSignals() = default;

    // `handler` runs on the main thread once per received signal.
    virtual void setHandler(std::function<void()> handler) = 0;
};

}  // namespace mirel::desktop
