#pragma once

#include <QSettings>
#include <QString>

#include "platform/desktop/login_items.h"
#include "platform/desktop/preferred_languages.h"

namespace mirel::client {

// The desktop program's one store of persistent user settings, one key per
// setting in the program's QSettings file. Every value is a text; yes/no settings
// are the texts "YES" and "NO", and readers test for equality with "YES". A getter
// that finds no value stores its default first, so after the first read every key
// exists. Also holds the in-memory "automatic login already tried" flag, the
// start-at-login switch (an XDG autostart entry) and the naming of the remembered
// password in the secret store (service = program identifier, account = user name).
//
// Owned by the application delegate for the life of the process; the settings,
// languages and login-items objects must outlive it. Main thread only.
class PreferenceModel {
  public:
    PreferenceModel(QSettings& store, const desktop::PreferredLanguages& languages,
                    desktop::LoginItems& loginItems, QString bundleIdentifier);

    // The stored text of `key`; when there is none, stores `defaultValue` first.
    QString getPrefrence(const QString& key, const QString& defaultValue);
    void setPrefrenceValueforKey(const QString& key, const QString& value);

    // "uuid": canonical upper-case UUID (36 characters), made on the first read.
    QString deviceUUID();
    void setDeviceUUID(const QString& value);
    // "Language": "zh-Hans" or "en"; default "zh-Hans" only when the first preferred
    // language is exactly "zh-Hans".
    QString language();
    void setLanguage(const QString& value);
    // What language() answers from `store`, without storing the default: for a
    // start that reads the choice and must change nothing.
    static QString languageIn(const QSettings& store, const desktop::PreferredLanguages& languages);
    QString soundTips();  // "SoundTips", default "YES"
    void setSoundTips(const QString& value);
    QString deskTips();  // "DeskTips", default "YES"
    void setDeskTips(const QString& value);
    QString automaticLogin();  // "AutomaticLogin", default "NO"
    void setAutomaticLogin(const QString& value);
    QString rememberPassword();  // "RememberPassword", default "NO"
    void setRememberPassword(const QString& value);
    QString account();  // "account", default ""
    void setAccount(const QString& value);
    QString isSelectAgreement();  // "isSelectAgreement", default "NO"
    void setIsSelectAgreement(const QString& value);
    QString companyCode();  // "companyCode", default ""
    void setCompanyCode(const QString& value);

    // True only when "DeskTips" (or "SoundTips") exists and is "YES"; writes no default.
    bool isDeskTips() const;
    bool isSoundTips() const;

    // Set once an automatic login has been tried in this run; false at start.
    bool isSkipAutoLogin() const { return skipAutoLogin_; }
    void setIsSkipAutoLogin(bool value) { skipAutoLogin_ = value; }

    // Start at login.
    bool isStartUp() const;
    void setIsStartUp(bool value);

    // Service name of the remembered password in the secret store.
    const QString& passwordService() const { return bundleIdentifier_; }

  private:
    QSettings& store_;
    const desktop::PreferredLanguages& languages_;
    desktop::LoginItems& loginItems_;
    QString bundleIdentifier_;
    bool skipAutoLogin_ = false;
};

}  // namespace mirel::client
