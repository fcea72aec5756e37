#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTranslator>
#include <optional>

namespace mirel::client {

// The text of a localisation key in the language chosen now. Every user-visible
// text of the program goes through this; a key without a translation shows the key.
QString localizedString(const QString& key);

// The program's localisation lookup. Installed once into the application as a
// translator (at the first setLanguages), it answers every lookup from the table
// of the chosen language (resource ":/lproj/<code>.json"); a key missing from that
// table answers the key itself, and a warning "Localisation: no entry for the
// key <key>" is written once for that key per choice of language. With no table
// chosen, or a code without a table, the table of the system's preferred
// language answers, and failing that the key.
//
// A change of language is announced twice: the application sends every window a
// LanguageChange event (views re-apply their texts in changeEvent), and
// languageChanged() is emitted for the menus. Main thread only; one per process,
// owned by the application delegate.
class BundleNew : public QTranslator {
    Q_OBJECT
  public:
    // `systemLanguage`: the user's first preferred language tag.
    explicit BundleNew(const QString& systemLanguage, QObject* parent = nullptr);
    ~BundleNew() override;

    // Chooses the language `code` ("zh-Hans", "en"; empty for none).
    void setLanguages(const QString& code);
    // The code whose table answers now, or an empty text.
    QString getLanguages() const;
    // Whether a table exists for `code`.
    static bool hasTable(const QString& code);
    // The keys of the table of `code` (empty when there is none).
    static QStringList tableKeys(const QString& code);

    QString translate(const char* context, const char* sourceText,
                      const char* disambiguation = nullptr, int n = -1) const override;
    bool isEmpty() const override { return false; }

  signals:
    void languageChanged(const QString& code);

  private:
    using Table = QHash<QString, QString>;
    static std::optional<Table> loadTable(const QString& code);

    std::optional<Table> chosen_;
    QString chosenCode_;
    std::optional<Table> system_;
    bool installed_ = false;
    // Keys reported missing since the last choice (lookups are const; the report
    // is no state of the lookup).
    mutable QSet<QString> missing_;
};

}  // namespace mirel::client
