/*
 * Implements the program's localisation. Each language is a flat JSON object mapping keys to
 * texts, stored in the resources under :/lproj. BundleNew is a QTranslator that answers lookups in
 * the "Mirel" context from the chosen table, or from the system language's table while none is
 * chosen. setLanguages loads the chosen table and makes every window read its texts again.
 * localizedString is the lookup the windows call, and a key with no entry shows as itself.
 */
#include "client/bundle_new.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace mirel::client {

namespace {
constexpr const char* kContext = "Mirel";

QString tablePath(const QString& code) {
    return QStringLiteral(":/lproj/%1.json").arg(code);
}
}  // namespace

QString localizedString(const QString& key) {
    return QCoreApplication::translate(kContext, key.toUtf8().constData());
}

// Example: the system language is "en-GB" and only en.json exists. The first load fails, the part
// before '-' gives "en", and that table is used.
BundleNew::BundleNew(const QString& systemLanguage, QObject* parent)
    : QTranslator(parent), system_(loadTable(systemLanguage)) {
    // A regional tag ("en-GB") still finds the language's table.
    if (!system_)
        system_ = loadTable(systemLanguage.section('-', 0, 0));
}

BundleNew::~BundleNew() {
    // Removing a translator needs a live application object, and nothing is removed if this
    // translator was never installed.
    if (installed_ && QCoreApplication::instance())
        QCoreApplication::removeTranslator(this);
}

bool BundleNew::hasTable(const QString& code) {
    return !code.isEmpty() && QFile::exists(tablePath(code));
}

std::optional<BundleNew::Table> BundleNew::loadTable(const QString& code) {
    if (!hasTable(code))
        return std::nullopt;
    QFile file(tablePath(code));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) {
        qWarning().noquote() << "Localisation: table" << code << "is not a JSON object";
        return std::nullopt;
    }
    Table table;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        table.insert(it.key(), it.value().toString());
    return table;
}

QStringList BundleNew::tableKeys(const QString& code) {
    const auto table = loadTable(code);
    return table ? QStringList(table->keyBegin(), table->keyEnd()) : QStringList();
}

void BundleNew::setLanguages(const QString& code) {
    chosen_ = loadTable(code);
    // An unknown code leaves chosen_ empty, so lookups fall back to the system table and
    // getLanguages returns an empty code.
    chosenCode_ = chosen_ ? code : QString();
    // A key reported under the previous table may be missing again in the new one, so each missing
    // key is reported anew.
    missing_.clear();
    if (!installed_) {
        installed_ = true;
        // Installing announces the change to every window itself.
        QCoreApplication::installTranslator(this);
    } else {
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
    }
    emit languageChanged(chosenCode_);
}

QString BundleNew::getLanguages() const {
    return chosenCode_;
}

QString BundleNew::translate(const char* context, const char* sourceText, const char*, int) const {
    // Lookups with no source text or in any other context get an empty answer from this
    // translator.
    if (!sourceText || qstrcmp(context, kContext) != 0)
        return {};
    const QString key = QString::fromUtf8(sourceText);
    const Table* table = chosen_ ? &*chosen_ : system_ ? &*system_ : nullptr;
    if (!table)
        return {};
    if (const auto found = table->constFind(key); found != table->constEnd())
        return *found;
    // A visible text without an entry is a fault of the tables: said once a key.
    if (!key.isEmpty() && !missing_.contains(key)) {
        missing_.insert(key);
        qWarning().noquote() << "Localisation: no entry for the key" << key;
    }
    // Returning the key itself shows the untranslated key instead of a blank.
    return key;
}

}  // namespace mirel::client
