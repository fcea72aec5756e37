#pragma once

#include <QString>

namespace mirel::desktop {

// The home folder the user database names for this process's user; only
// when it names none, $HOME (the only home such a process has).
QString accountHome();

// Every file of a copy goes where its lock goes: into accountHome(). A start
// that carries another account's home in HOME (root through `sudo -E` or
// `su -m`) would make its folders and files there, its own, and lock that
// account out of them. Such a start gets HOME pointed at accountHome() and
// loses the XDG base folders (XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME) that came with that environment. A HOME of this user's, or
// the one the database names, stays as it is. Returns the line that says what
// changed, empty when nothing did.
QString keepFilesInOwnHome();

// Why `path`, below accountHome(), cannot be made or used when a folder or
// file on its way from the home down belongs to another account (as a run as
// root with this user's HOME left it by an older version): "; <folder>
// belongs to <account>: `sudo chown -R <user>: <folder>` gives it back".
// Empty when there is none, or it cannot be seen.
QString anotherAccountsFolderOnTheWay(const QString& path);

}  // namespace mirel::desktop
