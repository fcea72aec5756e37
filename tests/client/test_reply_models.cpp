// Agent replies read into the reply objects: known keys mapped, unknown keys
// ignored, missing or wrongly typed values zero, and no text ever crashes.
#include <QtTest>

#include "client/models/reply_models.h"

using mirel::client::ConfigModel;

// Every case parses a literal text with ConfigModel::fromJson; no agent or network is involved.
class ReplyModelsTest : public QObject {
    Q_OBJECT
  private slots:
    void loadConfigurationReplyMapsEveryField();
    void qualityNotificationIgnoresUnknownKeys();
    void missingOrWrongValuesReadAsZero_data();
    void missingOrWrongValuesReadAsZero();
    void textsThatAreNoObjectGiveNoModel_data();
    void textsThatAreNoObjectGiveNoModel();
};

// A full configuration reply: numbers, texts and lists under extra land in their matching fields,
// and code and message map to Code and Message.
void ReplyModelsTest::loadConfigurationReplyMapsEveryField() {
    const auto model = ConfigModel::fromJson(QStringLiteral(R"({
        "code": 200, "message": "ok",
        "extra": {"bandwidth": 2.5, "dnsAddress": ["10.0.0.53", "10.0.0.54"],
                  "serverIp": "198.51.100.7", "serverPort": 4433, "tunnelIp": "10.8.0.2/24",
                  "routeEntries": ["10.0.0.0/8"], "localPort": 51820, "vpnProcessStatus": 20,
                  "recoverDnsAddress": ["1.1.1.1"], "excludeRouteEntries": ["10.1.0.0/16"]}})"));
    QVERIFY(model);
    QCOMPARE(model->Code, 200);
    QCOMPARE(model->Message, QStringLiteral("ok"));
    QVERIFY(model->extra);
    const auto& extra = *model->extra;
    // 2.5 is exactly representable as a float, so comparing with 2.5f is exact.
    QCOMPARE(extra.bandwidth, 2.5f);
    QCOMPARE(extra.dnsAddress, (QStringList{"10.0.0.53", "10.0.0.54"}));
    QCOMPARE(extra.serverIp, QStringLiteral("198.51.100.7"));
    QCOMPARE(extra.serverPort, QStringLiteral("4433"));  // a number where a text belongs
    QCOMPARE(extra.tunnelIp, QStringLiteral("10.8.0.2/24"));
    QCOMPARE(extra.routeEntries, QStringList{"10.0.0.0/8"});
    QCOMPARE(extra.localPort, 51820);
    QCOMPARE(extra.vpnProcessStatus, 20);
    // This reply has no tunnelQuality key, so the optional sub-object stays empty.
    QVERIFY(!extra.tunnelQuality);
}

void ReplyModelsTest::qualityNotificationIgnoresUnknownKeys() {
    const auto model = ConfigModel::fromJson(QStringLiteral(R"({
        "code": 0, "extra": {"tunnelQuality": {"inBandRtt": 12.345, "inBandLoss": 24,
                  "outBandLoss": 100, "outBandRtt": 0, "rxBytes": 1024, "txBytes": 2048}},
        "unknown": {"deep": [1, 2, 3]}})"));
    QVERIFY(model && model->extra && model->extra->tunnelQuality);
    // quality() reads from extra->tunnelQuality; the rxBytes, txBytes and unknown top-level keys
    // must not disturb parsing.
    const auto quality = model->quality();
    // 12.345 has no exact float form; QCOMPARE on floats allows a relative tolerance, so the
    // parsed value still matches.
    QCOMPARE(quality.InBandRtt, 12.345f);
    QCOMPARE(quality.InBandLoss, 24);
    QCOMPARE(quality.OutBandLoss, 100);
    QCOMPARE(quality.OutBandRtt, 0.0f);
}

void ReplyModelsTest::missingOrWrongValuesReadAsZero_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("hasExtra");
    QTest::addColumn<int>("inBandLoss");
    QTest::addColumn<float>("inBandRtt");
    // Each row gives the text, then the expected Code, whether extra exists, and the expected
    // InBandLoss and InBandRtt.
    QTest::newRow("notification without extra") << R"({"code": 1})" << 1 << false << 0 << 0.f;
    QTest::newRow("empty object") << "{}" << 0 << false << 0 << 0.f;
    QTest::newRow("extra not an object")
        << R"({"code": 4, "extra": "x"})" << 4 << false << 0 << 0.f;
    // A text holding digits is read as its number: "200" gives 200.
    QTest::newRow("code a text holding a number")
        << R"({"code": "200"})" << 200 << false << 0 << 0.f;
    QTest::newRow("code not a number")
        << R"({"code": "abc", "message": 7})" << 0 << false << 0 << 0.f;
    // 1e12 does not fit in 32 bits, so Code reads 0 rather than a truncated value.
    QTest::newRow("code beyond 32 bits") << R"({"code": 1e12})" << 0 << false << 0 << 0.f;
    // A fractional code is cut toward zero: 3.9 gives 3.
    QTest::newRow("code fractional") << R"({"code": 3.9})" << 3 << false << 0 << 0.f;
    // extra is an object, so it exists, but tunnelQuality as an array leaves all quality values
    // zero.
    QTest::newRow("quality not an object")
        << R"({"code": 0, "extra": {"tunnelQuality": [1]}})" << 0 << true << 0 << 0.f;
    QTest::newRow("quality values of the wrong kind")
        << R"({"code": 0, "extra": {"tunnelQuality": {"inBandLoss": [], "inBandRtt": {}}}})" << 0
        << true << 0 << 0.f;
    // Texts holding numbers are read as numbers here too: "25" gives 25 and "1.5" gives 1.5.
    QTest::newRow("quality values as texts")
        << R"({"code": 0, "extra": {"tunnelQuality": {"inBandLoss": "25", "inBandRtt": "1.5"}}})"
        << 0 << true << 25 << 1.5f;
    // 1e300 exceeds the largest float (about 3.4e38), so InBandRtt reads 0 while InBandLoss 5 is
    // still read.
    QTest::newRow("rtt beyond a float")
        << R"({"code": 0, "extra": {"tunnelQuality": {"inBandLoss": 5, "inBandRtt": 1e300}}})" << 0
        << true << 5 << 0.f;
}

void ReplyModelsTest::missingOrWrongValuesReadAsZero() {
    QFETCH(QString, json);
    QFETCH(int, code);
    QFETCH(bool, hasExtra);
    QFETCH(int, inBandLoss);
    QFETCH(float, inBandRtt);
    const auto model = ConfigModel::fromJson(json);
    QVERIFY(model);
    QCOMPARE(model->Code, code);
    QCOMPARE(bool(model->extra), hasExtra);
    // quality() is called even when extra is missing and must then give zeros.
    QCOMPARE(model->quality().InBandLoss, inBandLoss);
    QCOMPARE(model->quality().InBandRtt, inBandRtt);
    QCOMPARE(model->quality().OutBandRtt, 0.f);
    // When extra exists but holds none of these keys, its fields stay zero or empty.
    if (model->extra) {
        QCOMPARE(model->extra->bandwidth, 0.f);
        QVERIFY(model->extra->dnsAddress.isEmpty());
        QVERIFY(model->extra->serverIp.isEmpty());
    }
}

// Every row is a text that is not a JSON object, so fromJson must give an empty result.
void ReplyModelsTest::textsThatAreNoObjectGiveNoModel_data() {
    QTest::addColumn<QString>("json");
    QTest::newRow("empty") << "";
    QTest::newRow("not JSON") << "code=200";
    QTest::newRow("cut short") << R"({"code": 200, "extra": {)";
    QTest::newRow("array") << "[1, 2]";
    QTest::newRow("number") << "200";
    // null is valid JSON but not an object.
    QTest::newRow("null") << "null";
}

void ReplyModelsTest::textsThatAreNoObjectGiveNoModel() {
    QFETCH(QString, json);
    QVERIFY(!ConfigModel::fromJson(json));
}

// No widgets are needed, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(ReplyModelsTest)
#include "test_reply_models.moc"
