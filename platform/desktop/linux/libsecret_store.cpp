// glib's headers use the word "signals", which Qt defines as a macro: they go first.
#include <libsecret/secret.h>

#include "platform/desktop/linux/libsecret_store.h"

namespace mirel::desktop {

namespace {

// Lookups match on exactly two string attributes, "service" and "account"; the entry with a null
// name ends the attribute list.
SecretSchema makeSchema(const char* name) {
    SecretSchema schema{};
    schema.name = name;
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

// Takes ownership of a GError and returns its text (empty for none).
QString takeError(GError* error) {
    if (!error)
        return {};
    QString text = QString::fromUtf8(error->message);
    g_error_free(error);
    // An error with an empty message becomes generic text, because callers read empty text as
    // success.
    return text.isEmpty() ? QStringLiteral("secret service error") : text;
}

}  // namespace

// The name is kept as UTF-8 bytes because each schema built per call holds only a pointer into
// schemaName_.
LibsecretStore::LibsecretStore(QString schemaName) : schemaName_(schemaName.toUtf8()) {}

SecretStore::ReadResult LibsecretStore::read(const QString& service, const QString& account) {
    const SecretSchema schema = makeSchema(schemaName_.constData());
    GError* error = nullptr;
    // The call blocks until the secret service answers. The attribute varargs end with nullptr,
    // and the toUtf8 temporaries last until the call returns.
    gchar* secret = secret_password_lookup_sync(&schema, nullptr, &error, "service",
                                                service.toUtf8().constData(), "account",
                                                account.toUtf8().constData(), nullptr);
    ReadResult result;
    result.error = takeError(error);
    // A null secret with no error means nothing is stored, so the password stays unset.
    if (secret) {
        result.password = QString::fromUtf8(secret);
        secret_password_free(secret);
    }
    return result;
}

QString LibsecretStore::write(const QString& service, const QString& account,
                              const QString& password) {
    const SecretSchema schema = makeSchema(schemaName_.constData());
    // The label is the item's visible name, for example "mail (alice)" for service "mail" and
    // account "alice".
    const QByteArray label =
        (service + QStringLiteral(" (") + account + QStringLiteral(")")).toUtf8();
    GError* error = nullptr;
    secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, label.constData(),
                               password.toUtf8().constData(), nullptr, &error, "service",
                               service.toUtf8().constData(), "account",
                               account.toUtf8().constData(), nullptr);
    return takeError(error);
}

QString LibsecretStore::remove(const QString& service, const QString& account) {
    const SecretSchema schema = makeSchema(schemaName_.constData());
    GError* error = nullptr;
    // Only the GError decides the result, so clearing when no item matches returns empty text.
    secret_password_clear_sync(&schema, nullptr, &error, "service", service.toUtf8().constData(),
                               "account", account.toUtf8().constData(), nullptr);
    return takeError(error);
}

}  // namespace mirel::desktop
