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
        OtherCopy,    // another copy runs and was asked to re-open: end
        Unreachable,  // another copy runs but could not be asked: failure() says why
        Unavailable,  // the guard cannot be taken: failure() says why; end rather
                      // than run beside a copy that could not be told apart
    };

    virtual ~InstanceGuard() = default;

    // Takes the guard, or asks the copy that holds it to come forward. Needs
    // neither a display nor the application object, so a start from su, ssh
    // or cron still reaches the running copy.
    virtual Claim claim() = 0;
    // Why the last claim() was Unreachable or Unavailable; empty otherwise.
    virtual QString failure() const = 0;
    // Starts answering later launches. REQUIRES: claim() answered Running and
    // the application object exists (the answers come from its event loop).
    virtual void answerLaterStarts() = 0;
    // `handler` runs on the main thread each time a later launch asks to re-open.
    virtual void setReopenHandler(std::function<void()> handler) = 0;
};

}  // namespace mirel::desktop
