/*
 * Switches start-at-login through desktop entry files in one autostart folder. isEnabled and
 * setEnabled scan every .desktop file there, read its [Desktop Entry] group with readEntry and
 * programOfExec, and count those not Hidden whose program equals the executable path exactly.
 * Switching off removes every such file; switching on writes one "<identifier>.desktop" through
 * QSaveFile.
 */
#include "platform/desktop/linux/xdg_autostart.h"
#include "platform/desktop/linux/owner_only_paths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

namespace mirel::desktop {

namespace {

// Values of the keys of the [Desktop Entry] group that we look at.
struct EntryFields {
    QString exec;
    bool hidden = false;
};

EntryFields readEntry(const QString& path) {
    EntryFields fields;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return fields;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        // Lines are trimmed, so indented keys and groups still count; localised keys such as
        // "Exec[de]" do not match.
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith('[')) {
            // Only keys between "[Desktop Entry]" and the next group header are read.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Exec"))
            fields.exec = value;
        // Only the exact text "true" hides the entry; for either key a later line overrides an
        // earlier one.
        if (key == QLatin1String("Hidden"))
            fields.hidden = value == QLatin1String("true");
    }
    return fields;
}

// Quotes a path for an Exec line (desktop entry rules: double quotes, with ", `, $
// and \ escaped by a backslash) when it holds anything but plain characters.
QString quoteForExec(const QString& path) {
    static const QString plain =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+");
    // An empty path is quoted too, giving "" rather than nothing.
    bool needsQuotes = path.isEmpty();
    for (QChar c : path) needsQuotes = needsQuotes || !plain.contains(c);
    if (!needsQuotes)
        return path;
    QString quoted = QStringLiteral("\"");
    for (QChar c : path) {
        // A path /opt/a b$c becomes "/opt/a b\$c", quotes included.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

XdgAutostart::XdgAutostart(QString autostartDir, QString identifier, QString displayName,
                           QString executablePath)
    : dir_(std::move(autostartDir)),
      identifier_(std::move(identifier)),
      displayName_(std::move(displayName)),
      executable_(std::move(executablePath)) {}

QString XdgAutostart::defaultDirectory() {
    // A relative XDG_CONFIG_HOME is ignored as the base-directory rules ask; QDir::homePath
    // follows HOME.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + "/.config";
    return base + "/autostart";
}

QString XdgAutostart::programOfExec(const QString& exec) {
    QString program;
    bool quoted = false;
    // Backslash escapes count only inside quotes, and a quoted part joins the characters beside
    // it: `"/opt/My App/run" --x` gives "/opt/My App/run", `a"b c"d` gives "ab cd"; leading spaces
    // are skipped.
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size()) {
                program += exec[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                program += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c.isSpace()) {
            if (!program.isEmpty())
                break;
        } else {
            program += c;
        }
    }
    return program;
}

QString XdgAutostart::programOfEntry(const QString& path) {
    const EntryFields fields = readEntry(path);
    return fields.hidden ? QString() : programOfExec(fields.exec);
}

QStringList XdgAutostart::entriesForProgram() const {
    QStringList found;
    const QDir dir(dir_);
    const auto files = dir.entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        const QString program = programOfEntry(dir.filePath(name));
        // An entry without Exec, or a Hidden one, yields an empty program and never matches.
        if (!program.isEmpty() && program == executable_)
            found << dir.filePath(name);
    }
    return found;
}

bool XdgAutostart::isEnabled() const {
    return !entriesForProgram().isEmpty();
}

void XdgAutostart::setEnabled(bool enabled) {
    // Comparing first keeps a matching entry under another name from being doubled, and makes
    // switching off do nothing when no entry matches.
    if (isEnabled() == enabled)
        return;
    if (!enabled) {
        // Every matching file goes, not only "<identifier>.desktop"; a file that cannot be removed
        // is logged and the rest are still tried.
        for (const QString& path : entriesForProgram()) {
            if (!QFile::remove(path))
                qWarning().noquote() << "Autostart: cannot remove" << path;
        }
        return;
    }
    if (const QString why = makeOwnerOnlyDirectories(dir_); !why.isEmpty()) {
        qWarning().noquote() << "Autostart:" << why;
        return;
    }
    // QSaveFile writes a temporary file and replaces the target only on commit, so a failed write
    // leaves any old file whole; a Hidden entry of this name is overwritten.
    QSaveFile file(QDir(dir_).filePath(identifier_ + ".desktop"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qWarning().noquote() << "Autostart: cannot write" << file.fileName();
        return;
    }
    QTextStream out(&file);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << displayName_ << "\n"
        << "Exec=" << quoteForExec(executable_) << "\n"
        << "Icon=" << identifier_ << "\n"
        << "X-GNOME-Autostart-enabled=true\n";
    out.flush();
    if (!file.commit())
        qWarning().noquote() << "Autostart: cannot write" << file.fileName();
}

}  // namespace mirel::desktop
