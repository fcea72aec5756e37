#pragma once

#include <QString>
#include <functional>

namespace mirel::desktop {

// Keeps one running copy of the program per user. A second launch asks the first
// to come forward (the "re-open" of the program) and then ends.
class InstanceGuard {
  public:
    enum class Claim {
        Running,      // this process is the one running copy
        OtherCopy,    // another copy runs (asked to re-open when it could be): end
        Unavailable,  // the guard cannot be taken: failure() says why; end rather
                      // than run beside a copy that could not be told apart
    };

    virtual ~InstanceGuard() = default;

    virtual Claim claim() = 0;
    // Why the last claim() was Unavailable; empty otherwise.
    virtual QString failure() const = 0;
    // `handler` runs on the main thread each time a later launch asks to re-open.
    virtual void setReopenHandler(std::function<void()> handler) = 0;
};

}  // namespace mirel::desktop
