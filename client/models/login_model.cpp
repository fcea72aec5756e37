#include "client/models/login_model.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace mirel::client {

namespace {

// The member `key` of `object`: an exact match, else the first that matches
// ignoring case.
QJsonValue member(const QJsonObject& object, const QString& key) {
    if (object.contains(key))
        return object.value(key);
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key().compare(key, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    return QJsonValue(QJsonValue::Undefined);
}

}  // namespace

std::optional<LoginModel> LoginModel::fromJson(const QString& json) {
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    const QJsonValue code = member(object, QStringLiteral("code"));
    if (!code.isDouble())
        return std::nullopt;
    const double value = code.toDouble();
    // Codes are whole numbers well inside 32 bits; anything else is not a code.
    if (std::trunc(value) != value || std::fabs(value) > 2147483647.0)
        return std::nullopt;
    LoginModel model;
    model.Code = static_cast<qint64>(value);
    const QJsonValue message = member(object, QStringLiteral("message"));
    if (message.isString())
        model.Message = message.toString();
    return model;
}

}  // namespace mirel::client
