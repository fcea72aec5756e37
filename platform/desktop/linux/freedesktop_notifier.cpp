/*
 * Shows desktop notifications by sending a Notify call to the notification service on the session
 * bus without waiting for the answer. A watcher logs any error reply and then deletes itself. When
 * there is no session bus, each post is dropped, and the warning about it is logged only on the
 * first such post. requestAuthorization asks for nothing: it answers with an empty error on a
 * later event-loop turn.
 */
#include "platform/desktop/linux/freedesktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QTimer>
#include <QVariantMap>

namespace mirel::desktop {

namespace {
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
}  // namespace

FreedesktopNotifier::FreedesktopNotifier(QString appName, QString iconName, QString desktopEntry)
    : appName_(std::move(appName)),
      iconName_(std::move(iconName)),
      desktopEntry_(std::move(desktopEntry)) {}

void FreedesktopNotifier::requestAuthorization(std::function<void(const QString&)> done) {
    qInfo().noquote() << "Notifications: the desktop needs no permission; nothing to request";
    // Answered later, like a real permission prompt, never inside the caller.
    QTimer::singleShot(0, [done = std::move(done)] {
        // An empty callback is allowed; the empty text passed to it means no error.
        if (done)
            done(QString());
    });
}

void FreedesktopNotifier::post(const QString& title, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // The flag keeps a missing bus from logging a warning on every post of the program's run.
        if (!busMissingLogged_) {
            qWarning().noquote() << "Notifications: no session bus, notifications are not shown:"
                                 << bus.lastError().message();
            busMissingLogged_ = true;
        }
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    // The desktop entry ties the notification to the program (its name, icon and
    // notification settings in the desktop's own panel).
    QVariantMap hints;
    if (!desktopEntry_.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), desktopEntry_);
    // These are the Notify arguments in order. Replaces-id 0 asks for a new notification. The
    // actions list is empty. An expire timeout of -1 leaves the display time to the server.
    call << appName_ << quint32(0) << iconName_ << title << body << QStringList() << hints
         << qint32(-1);
    // The watcher is deleted by its own finished handler, so nothing else keeps or frees it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher* w) {
        // The reply holds the new notification's id, which is not used; only its error is checked.
        QDBusPendingReply<quint32> reply = *w;
        if (reply.isError()) {
            qWarning().noquote() << "Notifications: cannot show a notification:"
                                 << reply.error().message();
        }
        w->deleteLater();
    });
}

}  // namespace mirel::desktop
