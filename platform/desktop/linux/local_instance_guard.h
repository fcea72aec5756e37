#pragma once

#include <QLocalServer>
#include <functional>
#include <memory>

#include "mirel/base/unique_fd.h"
#include "platform/desktop/instance_guard.h"

namespace mirel::desktop {

// One copy per user: the running copy holds an exclusive lock on a file in a
// folder of the user's alone ($XDG_RUNTIME_DIR when it is the user's and
// owner-only, else the program's state folder), and listens on a local socket
// beside it. A later launch finds the lock taken, connects, and sends "reopen"
// only to a listener that runs as the same user (SO_PEERCRED); the running copy
// acts only on requests from its own user. Names in the shared temporary folder
// or the abstract socket namespace are left alone: anyone could take them first.
class LocalInstanceGuard : public InstanceGuard {
  public:
    explicit LocalInstanceGuard(QString identifier);
    ~LocalInstanceGuard() override;

    Claim claim() override;
    QString failure() const override { return failure_; }
    void setReopenHandler(std::function<void()> handler) override;

    // The folder of the lock and the socket for this user; empty with `why`
    // set when there is none.
    static QString folder(const QString& identifier, QString& why);

  private:
    Claim unavailable(const QString& why);
    void askToReopen(const QString& socketPath);

    QString identifier_;
    QString failure_;
    UniqueFd lock_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> onReopen_;
};

}  // namespace mirel::desktop
