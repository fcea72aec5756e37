#pragma once

#include <QString>

#include "platform/desktop/user_notifier.h"

namespace mirel::client {

// Localisation keys of the main window's notifications: the title, and the
// bodies when the tunnel comes up and when it goes down.
inline constexpr const char* kProgramNameKey = "Corvane网络客户端";
inline constexpr const char* kConnectedNoticeKey = "内网已连接";
inline constexpr const char* kDisconnectedNoticeKey = "内网已断开";
// The banner and notification of a DNS override that put none of the pushed
// servers in force while connected.
inline constexpr const char* kDnsNotSetNoticeKey = "内网DNS设置失败，域名仍由本地网络解析";

// Local notifications of the main window, through the desktop's notifier.
class NotificationModel {
  public:
    // Posts one notification with `title` and `body` (already translated),
    // delivered at once. Failures are the notifier's to log.
    static void sendSystemNotification(desktop::UserNotifier& notifier, const QString& title,
                                       const QString& body);
};

}  // namespace mirel::client
