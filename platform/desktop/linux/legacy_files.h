#pragma once

#include <QString>

#include "platform/desktop/secret_store.h"

namespace mirel::desktop {

// Where the program keeps its files under one identifier.
struct ProgramFileNames {
    QString settingsFile;    // "<config home>/<id>.ini"
    QString stateDirectory;  // "<state home>/<id>", logs included
    QString autostartEntry;  // "<config home>/autostart/<id>.desktop"

    // The names the desktop layers use for `identifier` in this environment
    // (QSettings' INI file of the user, XdgStateDirectory, XdgAutostart).
    static ProgramFileNames standard(const QString& identifier);
};

// What moveLegacyFiles did.
struct LegacyMove {
    bool settingsMoved = false;
    // The earlier autostart entry started this program and is gone: the caller
    // switches start at login on again, which writes the entry under the new name.
    bool autostartWasOn = false;
};

// Moves what an earlier build kept under another identifier to the current
// names, so an upgrade loses no settings, logs or start at login. Each file
// moves only while its new name is still free (a current file always wins)
// and is otherwise left alone; an autostart entry moves only when it starts
// `executablePath`. Call it once, before anything opens these files; failures
// are logged and leave the earlier file in place.
LegacyMove moveLegacyFiles(const ProgramFileNames& earlier, const ProgramFileNames& current,
                           const QString& executablePath);

// Renames `from` (a file or a folder) to `to` when `from` exists and `to` does
// not, making `to`'s parent when missing; `what` names it in the log line. True
// when it moved.
bool moveLegacyPath(const QString& from, const QString& to, const char* what);

// Moves the remembered password of `account` from the earlier secret-store items
// (`earlierStore`, service `earlierService`) to the current ones; the earlier
// item goes once the current one is written. Nothing stored: nothing happens.
// Empty text on success, else the reason (the earlier item then stays).
QString moveRememberedPassword(SecretStore& earlierStore, const QString& earlierService,
                               SecretStore& currentStore, const QString& currentService,
                               const QString& account);

}  // namespace mirel::desktop
