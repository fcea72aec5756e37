// Freedesktop notifications over a private session bus started by the test, with
// a notification server of our own on it.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QtTest>

#include "platform/desktop/linux/freedesktop_notifier.h"

using mirel::desktop::FreedesktopNotifier;

// Answers org.freedesktop.Notifications.Notify and remembers what it was given.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public slots:
    uint Notify(const QString& appName, uint, const QString& icon, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int) {
        received << QStringList{appName, icon, summary, body,
                                hints.value("desktop-entry").toString()};
        return uint(received.size());
    }

  public:
    QList<QStringList> received;
};

class NotifierTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void postReachesTheNotificationServer();
    void authorizationAnswersLaterWithoutError();

  private:
    QProcess bus_;
    NotificationServer server_;
};

void NotifierTest::initTestCase() {
    bus_.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    QVERIFY2(bus_.waitForStarted(5000), "dbus-daemon is needed (package dbus-daemon)");
    QVERIFY(bus_.waitForReadyRead(5000));
    const QByteArray address = bus_.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    // Before the first use of the session bus in this process.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(bus.isConnected());
    QVERIFY(bus.registerObject("/org/freedesktop/Notifications", &server_,
                               QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerService("org.freedesktop.Notifications"));
}

void NotifierTest::cleanupTestCase() {
    bus_.terminate();
    bus_.waitForFinished(3000);
}

void NotifierTest::postReachesTheNotificationServer() {
    // The desktop shows the entry's name and icon and applies its settings by the hint.
    FreedesktopNotifier notifier("VelmoraClient", "com.example.velmora", "com.example.velmora");
    notifier.post(QStringLiteral("连接已断开"), QStringLiteral("与服务器的连接意外断开"));
    QTRY_COMPARE(server_.received.size(), 1);
    QCOMPARE(server_.received[0], (QStringList{"VelmoraClient", "com.example.velmora", "连接已断开",
                                               "与服务器的连接意外断开", "com.example.velmora"}));
}

void NotifierTest::authorizationAnswersLaterWithoutError() {
    FreedesktopNotifier notifier("VelmoraClient", "com.example.velmora", {});
    std::optional<QString> error;
    notifier.requestAuthorization([&](const QString& e) { error = e; });
    QVERIFY(!error.has_value());
    QTRY_VERIFY(error.has_value());
    QVERIFY(error->isEmpty());
}

QTEST_MAIN(NotifierTest)
#include "test_notifier.moc"
