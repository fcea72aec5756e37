#pragma once

#include <QString>

namespace mirel::client {

// The signed-in account the main view and its dialogs show. The controller fills
// it from the settings' last signed-in account; it is not read from a reply.
struct UserInfoModel {
    QString userName;
};

}  // namespace mirel::client
