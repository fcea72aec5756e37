/*
 * Moves files kept under an earlier identifier to the current names at start-up. moveLegacyPath
 * renames one path, but only when the source exists and the target is free. moveLegacyFiles
 * applies it to the settings file and the state directory. It also deletes the earlier autostart
 * entry when that entry starts this executable. moveRememberedPassword copies the stored password
 * to the current secret-store service before it deletes the earlier item.
 */
#include "platform/desktop/linux/legacy_files.h"
#include "platform/desktop/linux/owner_only_paths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "platform/desktop/linux/xdg_autostart.h"
#include "platform/desktop/linux/xdg_state_directory.h"

namespace mirel::desktop {

bool moveLegacyPath(const QString& from, const QString& to, const char* what) {
    if (from.isEmpty() || to.isEmpty() || from == to)
        return false;
    const QFileInfo source(from);
    // exists() follows symbolic links, so the isSymLink test lets a dangling link still be moved.
    if (!source.exists() && !source.isSymLink())
        return false;
    // A file that already exists under the current name always wins; the earlier one stays in
    // place.
    if (QFileInfo::exists(to)) {
        qInfo().noquote() << "Start-up: the earlier" << what << from << "stays," << to << "exists";
        return false;
    }
    // A failure to create the parent folder is only logged; the rename below then fails and
    // reports it.
    if (const QString why = makeOwnerOnlyDirectories(QFileInfo(to).absolutePath()); !why.isEmpty())
        qWarning().noquote() << "Start-up:" << why;
    if (!QDir().rename(from, to)) {
        qWarning().noquote() << "Start-up: cannot move the earlier" << what << from << "to" << to;
        return false;
    }
    qInfo().noquote() << "Start-up: moved the earlier" << what << from << "to" << to;
    return true;
}

ProgramFileNames ProgramFileNames::standard(const QString& identifier) {
    return {QSettings(QSettings::IniFormat, QSettings::UserScope, identifier).fileName(),
            XdgStateDirectory::defaultStateHome() + '/' + identifier,
            XdgAutostart::defaultDirectory() + '/' + identifier + ".desktop"};
}

LegacyMove moveLegacyFiles(const ProgramFileNames& earlier, const ProgramFileNames& current,
                           const QString& executablePath) {
    LegacyMove done;
    done.settingsMoved =
        moveLegacyPath(earlier.settingsFile, current.settingsFile, "settings file");
    // The state directory's outcome is not passed back: only the settings move and the autostart
    // entry matter to the caller.
    moveLegacyPath(earlier.stateDirectory, current.stateDirectory, "state directory");

    // Rewritten rather than renamed: the new entry carries the new icon name.
    const QString& entry = earlier.autostartEntry;
    if (!entry.isEmpty() && entry != current.autostartEntry && QFileInfo::exists(entry) &&
        XdgAutostart::programOfEntry(entry) == executablePath) {
        // autostartWasOn is set only when the removal worked, so the caller rewrites the entry
        // only once the earlier one is gone.
        if (QFile::remove(entry)) {
            qInfo().noquote() << "Start-up: replacing the earlier autostart entry" << entry;
            done.autostartWasOn = true;
        } else {
            qWarning().noquote() << "Start-up: cannot remove the earlier autostart entry" << entry;
        }
    }
    return done;
}

QString moveRememberedPassword(SecretStore& earlierStore, const QString& earlierService,
                               SecretStore& currentStore, const QString& currentService,
                               const QString& account) {
    if (account.isEmpty())
        return {};
    const SecretStore::ReadResult earlier = earlierStore.read(earlierService, account);
    // A read error is returned before anything is written, so both stores stay unchanged.
    if (!earlier.error.isEmpty())
        return earlier.error;
    if (!earlier.password)
        return {};
    if (const QString why = currentStore.write(currentService, account, *earlier.password);
        !why.isEmpty())
        return why;
    // The earlier item is removed only after the write succeeded; if the removal fails, its error
    // is returned and both copies remain.
    return earlierStore.remove(earlierService, account);
}

}  // namespace mirel::desktop
