#pragma once

#include <functional>

namespace mirel::desktop {

// Keeps one running copy of the program per user. A second launch asks the first
// to come forward (the "re-open" of the program) and then ends.
class InstanceGuard {
  public:
    virtual ~InstanceGuard() = default;

    // True when this process is the one running copy. False when another copy
    // runs: it has been asked to re-open, and this process should end.
    virtual bool claim() = 0;
    // `handler` runs on the main thread each time a later launch asks to re-open.
    virtual void setReopenHandler(std::function<void()> handler) = 0;
};

}  // namespace mirel::desktop
