/*
 * Finds or creates this program's state folder under the state home and makes sure it is a real
 * folder of this user with no group or other permissions. ensure() checks the identifier, makes
 * the state home through makeOwnerOnlyDirectories, creates the last folder with mkdir, then
 * inspects it with lstat before returning its path.
 */
#include "platform/desktop/linux/xdg_state_directory.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

#include "platform/desktop/linux/own_home.h"
#include "platform/desktop/linux/owner_only_paths.h"

namespace mirel::desktop {

XdgStateDirectory::XdgStateDirectory(QString identifier, QString stateHome)
    : identifier_(std::move(identifier)), stateHome_(std::move(stateHome)) {}

QString XdgStateDirectory::defaultStateHome() {
    const QString home = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG base-directory rules ignore relative paths.
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        return QDir::homePath() + "/.local/state";
    return home;
}

StoreDirectory::Result XdgStateDirectory::ensure() {
    const QString home = stateHome_.isEmpty() ? defaultStateHome() : stateHome_;
    // Rejecting '/' and a leading '.' keeps the folder one level below the home: no ".", "..",
    // hidden or nested name.
    if (identifier_.isEmpty() || identifier_.contains('/') || identifier_.startsWith('.')) {
        return {{}, QStringLiteral("invalid program identifier \"%1\"").arg(identifier_)};
    }
    const QString path = QDir::cleanPath(home + '/' + identifier_);

    // Parents as the XDG base-directory rules ask (0700); the directory itself below.
    if (const QString why = makeOwnerOnlyDirectories(home); !why.isEmpty())
        return {{}, why};
    const QByteArray native = QFile::encodeName(path);
    // An existing entry (EEXIST) is accepted here and checked below; the mode 0700 goes under the
    // umask, so it is never wider.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        return {{},
                QStringLiteral("cannot create %1: %2%3")
                    .arg(path, QString::fromLocal8Bit(std::strerror(error)),
                         error == EACCES ? anotherAccountsFolderOnTheWay(path) : QString())};
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link at the path fails the folder check instead
    // of being used.
    if (::lstat(native.constData(), &st) != 0) {
        return {{},
                QStringLiteral("cannot inspect %1: %2")
                    .arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
    }
    if (!S_ISDIR(st.st_mode)) {
        return {{}, QStringLiteral("%1 exists and is not a directory").arg(path)};
    }
    if (st.st_uid != ::geteuid()) {
        return {{},
                QStringLiteral("%1 belongs to another user%2")
                    .arg(path, anotherAccountsFolderOnTheWay(path))};
    }
    // A folder of ours with group or other bits, such as 0755, is set to exactly 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        return {{},
                QStringLiteral("cannot make %1 owner-only: %2")
                    .arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
    }
    return {path, {}};
}

}  // namespace mirel::desktop
