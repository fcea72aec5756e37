#pragma once

#include <QString>

#include "platform/desktop/user_notifier.h"

namespace mirel::desktop {

// Notifications through org.freedesktop.Notifications on the session bus. The
// desktop asks no permission, so requestAuthorization only logs and succeeds.
// Posting is asynchronous: the call never waits for the notification server.
class FreedesktopNotifier : public UserNotifier {
  public:
    // `appName`, `iconName` (a theme icon name or an absolute file) and the
    // "desktop-entry" hint `desktopEntry` (the entry's name without ".desktop";
    // empty: no hint) travel with every notification.
    FreedesktopNotifier(QString appName, QString iconName, QString desktopEntry);

    void requestAuthorization(std::function<void(const QString& error)> done) override;
    void post(const QString& title, const QString& body) override;

  private:
    QString appName_;
    QString iconName_;
    QString desktopEntry_;
    bool busMissingLogged_ = false;
};

}  // namespace mirel::desktop
