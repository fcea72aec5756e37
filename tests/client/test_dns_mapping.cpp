// The record of the settings the DNS override replaced: the first setting of
// a service is the one kept, a restore keeps exactly what failed, in order.
#include <QtTest>

#include "client/models/dns_mapping.h"

using mirel::client::DnsMapping;
using mirel::client::DnsMappingEntry;

namespace {

// "eth0=192.0.2.1 wlan0=Empty" <-> entries, so a row reads as a line.
DnsMapping mappingOf(const QString& text) {
    // Builds the mapping by calling record for each pair in turn, so a fixture goes through the
    // same first-setting-wins path as the case under test. An empty text yields no pairs and so an
    // empty mapping.
    DnsMapping mapping;
    // Pairs are split on spaces, so a setting that itself holds spaces cannot be written here;
    // such a setting is only ever passed straight to record.
    for (const QString& pair : text.split(' ', Qt::SkipEmptyParts)) {
        const QStringList parts = pair.split('=');
        // parts[1] needs an '=' in every pair; each fixture row has one.
        mapping.record(parts[0].toStdString(), parts[1].toStdString());
    }
    return mapping;
}

// Joins "service=setting" in the order entries() returns them, so a comparison checks order as
// well as content. An empty mapping gives "".
QString textOf(const DnsMapping& mapping) {
    QStringList pairs;
    for (const DnsMappingEntry& e : mapping.entries())
        pairs << QString::fromStdString(e.service + "=" + e.setting);
    return pairs.join(' ');
}

}  // namespace

class DnsMappingTest : public QObject {
    Q_OBJECT
  private slots:
    void record_data();
    void record();
    void restore_data();
    void restore();
};

// Each row starts from "before", records one service and setting, and expects "after".
void DnsMappingTest::record_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("after");
    QTest::newRow("first service") << ""
                                   << "eth0"
                                   << "192.0.2.1"
                                   << "eth0=192.0.2.1";
    // "Empty" is recorded as an ordinary setting text, appended after the existing entry.
    QTest::newRow("no servers of its own") << "eth0=192.0.2.1"
                                           << "wlan0"
                                           << "Empty"
                                           << "eth0=192.0.2.1 wlan0=Empty";
    // Connected again before the restore: the service now holds the pushed servers.
    QTest::newRow("recorded service keeps its first setting") << "eth0=192.0.2.1 wlan0=Empty"
                                                              << "eth0"
                                                              << "10.8.0.53 192.0.2.1"
                                                              << "eth0=192.0.2.1 wlan0=Empty";
    // The space stays inside the one setting; this "after" reads back as two pairs, which is why
    // it is only compared and never passed to mappingOf.
    QTest::newRow("several servers in one setting") << ""
                                                    << "eth0"
                                                    << "192.0.2.1 192.0.2.2"
                                                    << "eth0=192.0.2.1 192.0.2.2";
}

// contains must hold after every record, whether the service was new or already kept.
void DnsMappingTest::record() {
    QFETCH(QString, before);
    QFETCH(QString, service);
    QFETCH(QString, setting);
    QFETCH(QString, after);
    DnsMapping mapping = mappingOf(before);
    mapping.record(service.toStdString(), setting.toStdString());
    QCOMPARE(textOf(mapping), after);
    QVERIFY(mapping.contains(service.toStdString()));
}

// "failing" names the services whose restore callback reports failure; "after" is what the mapping
// still holds.
void DnsMappingTest::restore_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QString>("after");
    const QString three = "eth0=192.0.2.1 wlan0=Empty eth1=198.51.100.1";
    QTest::newRow("all restored") << three << QStringList{} << "";
    // Only the failed entry stays; the two restored ones are removed.
    QTest::newRow("one fails and stays") << three << QStringList{"wlan0"} << "wlan0=Empty";
    // The failures are listed eth1 then eth0, yet what stays is in the recorded order, eth0 then
    // eth1.
    QTest::newRow("failures keep their order")
        << three << QStringList{"eth1", "eth0"} << "eth0=192.0.2.1 eth1=198.51.100.1";
    // With nothing recorded the callback never runs, so the unknown name in "failing" changes
    // nothing.
    QTest::newRow("nothing recorded") << "" << QStringList{"eth0"} << "";
}

// The callback returns true for a restored entry and false for one that failed and must be kept.
void DnsMappingTest::restore() {
    QFETCH(QString, before);
    QFETCH(QStringList, failing);
    QFETCH(QString, after);
    DnsMapping mapping = mappingOf(before);
    QStringList offered;
    mapping.restoreEach([&](const DnsMappingEntry& e) {
        offered << QString::fromStdString(e.service);
        return !failing.contains(QString::fromStdString(e.service));
    });
    QCOMPARE(textOf(mapping), after);
    // Every entry was offered once, in the recorded order.
    QStringList recorded;
    // Rebuilds the recorded service order from "before"; section takes the text before the first
    // '='.
    for (const QString& pair : before.split(' ', Qt::SkipEmptyParts))
        recorded << pair.section('=', 0, 0);
    QCOMPARE(offered, recorded);
    // empty() must agree with the text form: true exactly when nothing is left.
    QCOMPARE(mapping.empty(), after.isEmpty());
}

// No QApplication is made; the mapping uses no Qt objects that need one.
QTEST_APPLESS_MAIN(DnsMappingTest)
#include "test_dns_mapping.moc"
