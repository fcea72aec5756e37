#pragma once

#include <QString>
#include <optional>

namespace mirel::desktop {

// The user's secret store, one password per (service, account) pair; used for the
// remembered password (service = the program's identifier, account = user name).
// Calls block until the store answers. Main thread only.
class SecretStore {
  public:
    // A read's answer: the password, or why there is none.
    struct ReadResult {
        std::optional<QString> password;  // absent on error or when nothing is stored
        QString error;                    // empty when the store answered
    };

    virtual ~SecretStore() = default;

    // Reads the password of (service, account). No item: no password and no error.
    virtual ReadResult read(const QString& service, const QString& account) = 0;
    // Stores (or replaces) the password of (service, account). Empty text on
    // success, else the reason.
    virtual QString write(const QString& service, const QString& account,
                          const QString& password) = 0;
    // Deletes the password of (service, account); deleting nothing succeeds.
    // Empty text on success, else the reason.
    virtual QString remove(const QString& service, const QString& account) = 0;
};

}  // namespace mirel::desktop
