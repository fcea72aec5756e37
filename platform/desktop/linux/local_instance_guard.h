#pragma once

#include <QLocalServer>
#include <functional>
#include <memory>

#include "platform/desktop/instance_guard.h"

namespace mirel::desktop {

// One copy per user through a local socket named after the program and the user.
// A later launch connects, sends "reopen" and is told to end.
class LocalInstanceGuard : public InstanceGuard {
  public:
    explicit LocalInstanceGuard(QString identifier);
    ~LocalInstanceGuard() override;

    bool claim() override;
    void setReopenHandler(std::function<void()> handler) override;

    // The socket name used for `identifier` by this user.
    static QString socketName(const QString& identifier);

  private:
    QString name_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> onReopen_;
};

}  // namespace mirel::desktop
