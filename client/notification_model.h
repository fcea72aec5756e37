#pragma once

#include <QString>

#include "platform/desktop/user_notifier.h"

namespace mirel::client {

// Local notifications of the main window, through the desktop's notifier.
class NotificationModel {
  public:
    // Posts one notification with `title` and `body` (already translated),
    // delivered at once. Failures are the notifier's to log.
    static void sendSystemNotification(desktop::UserNotifier& notifier, const QString& title,
                                       const QString& body);
};

}  // namespace mirel::client
