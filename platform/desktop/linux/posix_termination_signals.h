#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

#include "mirel/base/unique_fd.h"
#include "platform/desktop/termination_signals.h"

namespace mirel::desktop {

// SIGTERM, SIGINT and SIGHUP through a self-pipe watched by the main loop. One
// instance per process (the signal handler writes to the one pipe); constructing a
// second one fails with std::logic_error.
class PosixTerminationSignals : public TerminationSignals {
  public:
    PosixTerminationSignals();
    ~PosixTerminationSignals() override;

    void setHandler(std::function<void()> handler) override;

  private:
    UniqueFd read_;
    UniqueFd write_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> handler_;
};

}  // namespace mirel::desktop
