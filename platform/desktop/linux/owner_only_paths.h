#pragma once

#include <QString>

namespace mirel::desktop {

// Creates the missing folders of the absolute `path` (itself included), each
// owner-only (0700) whatever the umask, as the XDG base-directory rules ask;
// folders that exist are left as they are. Returns why it failed, empty on
// success.
QString makeOwnerOnlyDirectories(const QString& path);

// Makes `path` an owner-only (0600) regular file of this user before a writer
// that keeps an existing file's mode (QSettings) first saves it: creates it
// empty, and its missing folders as above, when it is missing; narrows a
// wider one of ours (an earlier build made it 0644). A symbolic link or a file
// of another user is refused. Returns why it failed, empty on success.
QString makeOwnerOnlyFile(const QString& path);

// The settings file of `identifier` (QSettings' INI file in the user scope),
// made owner-only as above before the program opens it. Returns why it
// failed, empty on success.
QString makeSettingsFileOwnerOnly(const QString& identifier);

}  // namespace mirel::desktop
