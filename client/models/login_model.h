#pragma once

#include <QString>
#include <optional>

namespace mirel::client {

// The agent's answer to a sign-in (and to the main window's sign-out, sign-in
// again and password change): the "code" and "message" of an apiResponse text.
struct LoginModel {
    qint64 Code = 0;
    QString Message;

    // The model of `json`, or nothing when the text is not a JSON object with an
    // integer "code" (the key is matched ignoring case, an exact match first). A
    // "message" that is missing or not a text leaves Message empty.
    static std::optional<LoginModel> fromJson(const QString& json);
};

}  // namespace mirel::client
