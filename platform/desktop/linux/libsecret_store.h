#pragma once

#include "platform/desktop/secret_store.h"

namespace mirel::desktop {

// The Secret Service (GNOME Keyring, KWallet...) through libsecret. Items use the
// schema "<schemaName>" with the attributes "service" and "account" and are stored
// in the default collection.
class LibsecretStore : public SecretStore {
  public:
    explicit LibsecretStore(QString schemaName);

    ReadResult read(const QString& service, const QString& account) override;
    QString write(const QString& service, const QString& account, const QString& password) override;
    QString remove(const QString& service, const QString& account) override;

  private:
    QByteArray schemaName_;
};

}  // namespace mirel::desktop
