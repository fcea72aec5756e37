/*
 * Keeps user settings as texts in a QSettings store. Each getter passes its key and default to
 * getPrefrence, which writes the default on a miss so every later read finds the key; each setter
 * writes straight through setPrefrenceValueforKey. The device UUID is made on its first read, and
 * the language default comes from languageIn, which reads the store or the desktop's preferred
 * languages without writing. isDeskTips and isSoundTips read without storing defaults, and the
 * start-at-login switch is left to the login-items object.
 */
#include "client/models/preference_model.h"

#include <QDebug>
#include <QUuid>

namespace mirel::client {

namespace {
const QString kYes = QStringLiteral("YES");
const QString kNo = QStringLiteral("NO");
}  // namespace

PreferenceModel::PreferenceModel(QSettings& store, const desktop::PreferredLanguages& languages,
                                 desktop::LoginItems& loginItems, QString bundleIdentifier)
    : store_(store),
      languages_(languages),
      loginItems_(loginItems),
      bundleIdentifier_(std::move(bundleIdentifier)) {}

QString PreferenceModel::getPrefrence(const QString& key, const QString& defaultValue) {
    // Writing the default on a miss pins it. A language default taken from today's preferred
    // languages stays in force even if those languages change later.
    if (!store_.contains(key)) {
        store_.setValue(key, defaultValue);
        return defaultValue;
    }
    const QString value = store_.value(key).toString();
    // An empty text stays a text, never a missing value.
    return value.isNull() ? QStringLiteral("") : value;
}

void PreferenceModel::setPrefrenceValueforKey(const QString& key, const QString& value) {
    store_.setValue(key, value);
}

QString PreferenceModel::deviceUUID() {
    // Reading the key first avoids making a fresh UUID on every call. Only a missing key creates
    // one and stores it.
    if (store_.contains("uuid"))
        return store_.value("uuid").toString();
    return getPrefrence("uuid", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}
void PreferenceModel::setDeviceUUID(const QString& value) {
    setPrefrenceValueforKey("uuid", value);
}

QString PreferenceModel::languageIn(const QSettings& store,
                                    const desktop::PreferredLanguages& languages) {
    if (store.contains("Language"))
        return store.value("Language").toString();
    const QStringList preferred = languages.list();
    // Only an exact first entry of "zh-Hans" picks Chinese. "zh-Hant", "zh-CN", Chinese in second
    // place, or an empty list all give "en".
    const bool chinese = !preferred.isEmpty() && preferred.first() == QLatin1String("zh-Hans");
    return chinese ? QStringLiteral("zh-Hans") : QStringLiteral("en");
}

QString PreferenceModel::language() {
    // languageIn answers the stored value whenever the key exists, so the default it computes only
    // counts on the first read.
    return getPrefrence("Language", languageIn(store_, languages_));
}
void PreferenceModel::setLanguage(const QString& value) {
    setPrefrenceValueforKey("Language", value);
}

QString PreferenceModel::soundTips() {
    return getPrefrence("SoundTips", kYes);
}
void PreferenceModel::setSoundTips(const QString& value) {
    setPrefrenceValueforKey("SoundTips", value);
}

QString PreferenceModel::deskTips() {
    return getPrefrence("DeskTips", kYes);
}
void PreferenceModel::setDeskTips(const QString& value) {
    setPrefrenceValueforKey("DeskTips", value);
}

QString PreferenceModel::automaticLogin() {
    return getPrefrence("AutomaticLogin", kNo);
}
void PreferenceModel::setAutomaticLogin(const QString& value) {
    setPrefrenceValueforKey("AutomaticLogin", value);
}

QString PreferenceModel::rememberPassword() {
    return getPrefrence("RememberPassword", kNo);
}
void PreferenceModel::setRememberPassword(const QString& value) {
    setPrefrenceValueforKey("RememberPassword", value);
}

QString PreferenceModel::account() {
    return getPrefrence("account", QStringLiteral(""));
}
void PreferenceModel::setAccount(const QString& value) {
    setPrefrenceValueforKey("account", value);
}

QString PreferenceModel::isSelectAgreement() {
    qDebug().noquote() << "isSelectAgreement";
    return getPrefrence("isSelectAgreement", kNo);
}
void PreferenceModel::setIsSelectAgreement(const QString& value) {
    setPrefrenceValueforKey("isSelectAgreement", value);
}

QString PreferenceModel::companyCode() {
    return getPrefrence("companyCode", QStringLiteral(""));
}
void PreferenceModel::setCompanyCode(const QString& value) {
    setPrefrenceValueforKey("companyCode", value);
}

bool PreferenceModel::isDeskTips() const {
    // The contains test makes a missing key answer false without storing "YES". The text getter
    // would store "YES" and answer it.
    return store_.contains("DeskTips") && store_.value("DeskTips").toString() == kYes;
}
bool PreferenceModel::isSoundTips() const {
    return store_.contains("SoundTips") && store_.value("SoundTips").toString() == kYes;
}

bool PreferenceModel::isStartUp() const {
    return loginItems_.isEnabled();
}
void PreferenceModel::setIsStartUp(bool value) {
    // The login-items object is only called when the state would actually change.
    if (isStartUp() == value)
        return;
    loginItems_.setEnabled(value);
}

}  // namespace mirel::client
