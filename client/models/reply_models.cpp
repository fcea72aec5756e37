/*
 * Turns an agent reply's JSON text into a ConfigModel, reading every field through helpers that
 * accept both numbers and numeric texts and fall back to zero or empty. fromJson rejects only text
 * that is not a JSON object. extraOf and qualityOf fill the nested "extra" and "tunnelQuality"
 * objects, and each stays unset when its value is not an object.
 */
#include "client/models/reply_models.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <limits>

namespace mirel::client {

namespace {

// A number, or a text holding one; nothing for any other value.
std::optional<double> numberOf(const QJsonValue& value) {
    if (value.isDouble())
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        // Surrounding spaces are dropped, so " 42 " reads as 42. A text such as "42ms" fails to
        // parse and counts as missing.
        const double parsed = value.toString().trimmed().toDouble(&ok);
        if (ok)
            return parsed;
    }
    return std::nullopt;
}

qint32 int32Of(const QJsonValue& value) {
    const std::optional<double> number = numberOf(value);
    if (!number || !std::isfinite(*number))
        return 0;
    // Fractions are cut toward zero: 3.9 gives 3 and -3.9 gives -3. A value past the 32-bit range,
    // such as 3e9, gives 0 rather than a wrapped number.
    const double whole = std::trunc(*number);
    if (whole < std::numeric_limits<qint32>::min() || whole > std::numeric_limits<qint32>::max())
        return 0;
    return static_cast<qint32>(whole);
}

float floatOf(const QJsonValue& value) {
    const std::optional<double> number = numberOf(value);
    if (!number || !std::isfinite(*number) ||
        std::fabs(*number) > std::numeric_limits<float>::max())
        return 0;
    return static_cast<float>(*number);
}

QString textOf(const QJsonValue& value) {
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    return {};
}

// The texts of an array; elements that are not texts (or numbers) are skipped.
QStringList textsOf(const QJsonValue& value) {
    QStringList texts;
    if (!value.isArray())
        return texts;
    for (const QJsonValue& element : value.toArray()) {
        // Numbers in the array become texts through textOf. Booleans, nulls, objects and nested
        // arrays are dropped.
        if (element.isString() || element.isDouble())
            texts.push_back(textOf(element));
    }
    return texts;
}

VPNQualitModel qualityOf(const QJsonObject& object) {
    VPNQualitModel quality;
    quality.InBandRtt = floatOf(object.value(QStringLiteral("inBandRtt")));
    quality.InBandLoss = int32Of(object.value(QStringLiteral("inBandLoss")));
    quality.OutBandLoss = int32Of(object.value(QStringLiteral("outBandLoss")));
    quality.OutBandRtt = floatOf(object.value(QStringLiteral("outBandRtt")));
    return quality;
}

ConfigExtraModel extraOf(const QJsonObject& object) {
    ConfigExtraModel extra;
    extra.vpnProcessStatus = int32Of(object.value(QStringLiteral("vpnProcessStatus")));
    extra.localPort = int32Of(object.value(QStringLiteral("localPort")));
    extra.bandwidth = floatOf(object.value(QStringLiteral("bandwidth")));
    extra.serverIp = textOf(object.value(QStringLiteral("serverIp")));
    extra.serverPort = textOf(object.value(QStringLiteral("serverPort")));
    extra.tunnelIp = textOf(object.value(QStringLiteral("tunnelIp")));
    extra.routeEntries = textsOf(object.value(QStringLiteral("routeEntries")));
    extra.dnsAddress = textsOf(object.value(QStringLiteral("dnsAddress")));
    const QJsonValue quality = object.value(QStringLiteral("tunnelQuality"));
    // When tunnelQuality is missing or is not an object, the optional stays empty, so quality()
    // answers zeros.
    if (quality.isObject())
        extra.tunnelQuality = qualityOf(quality.toObject());
    return extra;
}

}  // namespace

std::optional<ConfigModel> ConfigModel::fromJson(const QString& json) {
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    ConfigModel model;
    model.Code = int32Of(object.value(QStringLiteral("code")));
    model.Message = textOf(object.value(QStringLiteral("message")));
    const QJsonValue extra = object.value(QStringLiteral("extra"));
    if (extra.isObject())
        model.extra = extraOf(extra.toObject());
    return model;
}

}  // namespace mirel::client
