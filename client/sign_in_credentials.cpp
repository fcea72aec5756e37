/*
 * Keeps the three values as std::string so the password's own buffer can be overwritten with
 * OPENSSL_cleanse before it is replaced or released.
 */
#include "client/sign_in_credentials.h"

#include <openssl/crypto.h>

namespace mirel::client {

void SignInCredentials::remember(const QString& account, const QString& password,
                                 const QString& instanceId) {
    // Wiping first overwrites the previous password before the assignment reuses or frees its
    // buffer.
    wipe();
    account_ = account.toStdString();
    password_ = password.toStdString();
    instanceId_ = instanceId.toStdString();
}

void SignInCredentials::replacePassword(const QString& password) {
    if (!password_.empty())
        OPENSSL_cleanse(password_.data(), password_.size());
    password_ = password.toStdString();
}

void SignInCredentials::wipe() {
    // Overwrites the characters the string holds before they are released.
    if (!password_.empty())
        OPENSSL_cleanse(password_.data(), password_.size());
    password_.clear();
    // After the cleanse, the emptied buffer is handed back instead of being kept for reuse.
    password_.shrink_to_fit();
    account_.clear();
    instanceId_.clear();
}

}  // namespace mirel::client
