#pragma once

#include <QJsonObject>
#include <QString>

namespace mirel::client {

// One result of the store lookup. Only `version` is read.
struct VersionInfoModel {
    QString version;             // "version"
    QString minimumOsVersion;    // "minimumOsVersion"
    QString productDescription;  // "description"
    QString trackViewUrl;        // "trackViewUrl"
    QString bundleId;            // "bundleId"

    // Members of other types than text are left empty.
    static VersionInfoModel fromJson(const QJsonObject& object);
};

// Version order: both texts split at the dots and compared component by component
// from the left as whole numbers, a missing or non-numeric component counting as 0.
// Negative when `a` is older than `b`, 0 when equal, positive when newer.
int compareVersions(const QString& a, const QString& b);

// Whether the lookup reply `body` names a version newer than `installed`: false
// for a body that is not a JSON object, has no "results" array, an empty one, or a
// first result that is not an object.
bool replyHasNewerVersion(const QByteArray& body, const QString& installed);

}  // namespace mirel::client
