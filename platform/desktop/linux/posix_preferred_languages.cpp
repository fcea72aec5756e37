/*
 * Turns the POSIX locale variables into an ordered list of language tags: tagOfLocale converts one
 * locale name, and list() collects the LANGUAGE entries first, then the tag of the first set
 * locale variable, dropping duplicates and empty tags.
 */
#include "platform/desktop/linux/posix_preferred_languages.h"

namespace mirel::desktop {

PosixPreferredLanguages::PosixPreferredLanguages(QProcessEnvironment env) : env_(std::move(env)) {}

QString PosixPreferredLanguages::tagOfLocale(const QString& locale) {
    QString name = locale.trimmed();
    // Strips the codeset, then the modifier: "sr_RS@latin" becomes "sr_RS", then "sr-RS".
    name = name.left(name.indexOf('.') < 0 ? name.size() : name.indexOf('.'));
    name = name.left(name.indexOf('@') < 0 ? name.size() : name.indexOf('@'));
    name.replace('_', '-');
    if (name.isEmpty() || name == "C" || name == "POSIX")
        return {};
    const QStringList parts = name.split('-');
    const QString language = parts[0].toLower();
    if (language == "zh") {
        // Simplified script: explicitly, or by the regions that write it.
        const QStringList rest = parts.mid(1);
        if (rest.contains("Hans", Qt::CaseInsensitive))
            return QStringLiteral("zh-Hans");
        if (rest.contains("CN", Qt::CaseInsensitive) || rest.contains("SG", Qt::CaseInsensitive)) {
            return QStringLiteral("zh-Hans");
        }
    }
    // The language part is lower-cased and the rest follow the rule below: "zh_hant_tw" gives
    // "zh-Hant-TW".
    QStringList tag{language};
    for (const QString& part : parts.mid(1)) {
        // Regions upper case, scripts title case, as language tags write them.
        tag << (part.size() == 4 ? part.left(1).toUpper() + part.mid(1).toLower() : part.toUpper());
    }
    return tag.join('-');
}

QStringList PosixPreferredLanguages::list() const {
    QString locale;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = env_.value(var);
        if (!locale.isEmpty())
            break;
    }
    // An unset locale counts like C here: LANGUAGE is then skipped too.
    QStringList tags;
    // LANGUAGE is ignored under the C locale, as gettext does.
    if (!tagOfLocale(locale).isEmpty()) {
        for (const QString& entry : env_.value("LANGUAGE").split(':', Qt::SkipEmptyParts)) {
            const QString tag = tagOfLocale(entry);
            if (!tag.isEmpty() && !tags.contains(tag))
                tags << tag;
        }
    }
    // With LANGUAGE="fr:de" and LANG="en_US.UTF-8" the list is fr, de, en-US; a locale already
    // named in LANGUAGE keeps its earlier place.
    const QString own = tagOfLocale(locale);
    if (!own.isEmpty() && !tags.contains(own))
        tags << own;
    if (tags.isEmpty())
        tags << QStringLiteral("en");
    return tags;
}

}  // namespace mirel::desktop
