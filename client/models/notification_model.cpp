/*
 * Logs the kernel version, then hands the already translated title and body to the desktop
 * notifier, which posts them.
 */
#include "client/models/notification_model.h"

#include <QDebug>
#include <QOperatingSystemVersion>
#include <QSysInfo>

namespace mirel::client {

void NotificationModel::sendSystemNotification(desktop::UserNotifier& notifier,
                                               const QString& title, const QString& body) {
    qDebug().noquote() << "******* Version *******" << QSysInfo::kernelVersion();
    notifier.post(title, body);
}

}  // namespace mirel::client
