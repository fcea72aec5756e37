/*
 * Decides from a store lookup reply whether a newer version than the installed one is offered.
 * replyHasNewerVersion checks the reply's shape, reads the first result through
 * VersionInfoModel::fromJson, and compares its version with compareVersions. compareVersions
 * orders the dot-separated numeric components as digit texts, never converting them to integers.
 */
#include "client/models/version_info_model.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

namespace mirel::client {

VersionInfoModel VersionInfoModel::fromJson(const QJsonObject& object) {
    VersionInfoModel model;
    model.version = object.value("version").toString();
    model.minimumOsVersion = object.value("minimumOsVersion").toString();
    model.productDescription = object.value("description").toString();
    model.trackViewUrl = object.value("trackViewUrl").toString();
    model.bundleId = object.value("bundleId").toString();
    return model;
}

int compareVersions(const QString& a, const QString& b) {
    const QStringList left = a.split('.');
    const QStringList right = b.split('.');
    // The shorter list is padded with missing components, which count as 0, so "1.2" equals
    // "1.2.0".
    const qsizetype count = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < count; ++i) {
        // Whole numbers of any length: compare without converting, so no overflow.
        auto component = [](const QStringList& parts, qsizetype index) {
            QString text = index < parts.size() ? parts[index].trimmed() : QString();
            bool digits = !text.isEmpty();
            for (QChar c : text) digits = digits && c.isDigit() && c.unicode() < 128;
            if (!digits)
                return QString();
            while (text.size() > 1 && text.startsWith('0')) text.remove(0, 1);
            return text == "0" ? QString() : text;
        };
        const QString x = component(left, i);
        const QString y = component(right, i);
        // Without leading zeros, a longer digit run is the larger number, so "10" beats "9". Runs
        // of equal length compare character by character, so "12" beats "11".
        if (x.size() != y.size())
            return x.size() < y.size() ? -1 : 1;
        const int order = QString::compare(x, y);
        if (order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}

bool replyHasNewerVersion(const QByteArray& body, const QString& installed) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return false;
    const QJsonValue results = doc.object().value("results");
    if (!results.isArray() || results.toArray().isEmpty())
        return false;
    const QJsonValue first = results.toArray().first();
    if (!first.isObject())
        return false;
    const VersionInfoModel model = VersionInfoModel::fromJson(first.toObject());
    qDebug().noquote()
        << QStringLiteral("currentVersion = %1,lastestVersion = %2").arg(installed, model.version);
    return compareVersions(model.version, installed) > 0;
}

}  // namespace mirel::client
