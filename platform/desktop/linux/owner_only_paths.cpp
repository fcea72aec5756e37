/*
 * Makes folders and files only their owner can use: makeOwnerOnlyDirectories creates each missing
 * folder of a path from the root down at 0700, and makeOwnerOnlyFile makes a file's folders that
 * way, then opens or creates the file and checks and narrows it through that descriptor. Failures
 * come back as text.
 */
#include "platform/desktop/linux/owner_only_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <cerrno>
#include <cstring>

#include "mirel/base/unique_fd.h"
#include "platform/desktop/linux/own_home.h"

namespace mirel::desktop {
namespace {

QString failure(const char* what, const QString& path) {
    // errno is saved first, since building the message may change it; only EACCES and EPERM add
    // the other-account hint.
    const int error = errno;
    const QString why =
        QStringLiteral("cannot %1 %2: %3")
            .arg(QString::fromLatin1(what), path, QString::fromLocal8Bit(std::strerror(error)));
    return error == EACCES || error == EPERM ? why + anotherAccountsFolderOnTheWay(path) : why;
}

}  // namespace

QString makeOwnerOnlyDirectories(const QString& path) {
    if (!QDir::isAbsolutePath(path))
        return QStringLiteral("%1 is not an absolute path").arg(path);
    const QString clean = QDir::cleanPath(path);
    // Each prefix in turn, from the root down: mkdir's mode (under the umask)
    // would leave group and others their bits, so each new folder is narrowed.
    qsizetype from = 1;
    // For "/home/u/.local" the prefixes tried are "/home", "/home/u" and "/home/u/.local"; from
    // starts at 1, past the leading slash.
    while (from <= clean.size()) {
        qsizetype slash = clean.indexOf(QLatin1Char('/'), from);
        if (slash < 0)
            slash = clean.size();
        const QByteArray native = QFile::encodeName(clean.left(slash));
        from = slash + 1;
        if (native.isEmpty() || native == "/")
            continue;
        if (::mkdir(native.constData(), 0700) == 0) {
            // chmod sets exactly 0700 whatever the umask took: umask 0200 would leave 0500, a
            // folder its owner cannot write into.
            if (::chmod(native.constData(), 0700) != 0)
                return failure("make owner-only", QFile::decodeName(native));
            continue;
        }
        if (errno != EEXIST)
            return failure("create", QFile::decodeName(native));
    }
    return {};
}

QString makeOwnerOnlyFile(const QString& path) {
    if (const QString why = makeOwnerOnlyDirectories(QFileInfo(path).absolutePath());
        !why.isEmpty())
        return why;
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes open fail on a symbolic link; O_CREAT gives a missing file 0600 and leaves
    // an existing file's mode alone.
    const UniqueFd fd(
        ::open(native.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return failure("open", path);
    struct stat st {};
    QString why;
    // The checks use the open descriptor, so they concern the very file that was opened; a wider
    // file of ours keeps only its owner bits, 0644 becoming 0600.
    if (::fstat(fd.get(), &st) != 0)
        why = failure("inspect", path);
    else if (!S_ISREG(st.st_mode))
        why = QStringLiteral("%1 is not a regular file").arg(path);
    else if (st.st_uid != ::geteuid())
        why = QStringLiteral("%1 belongs to another user%2")
                  .arg(path, anotherAccountsFolderOnTheWay(path));
    else if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), st.st_mode & 0700) != 0)
        why = failure("make owner-only", path);
    return why;
}

QString makeSettingsFileOwnerOnly(const QString& identifier) {
    // A QSettings made only to learn where its INI file for these arguments lies.
    return makeOwnerOnlyFile(
        QSettings(QSettings::IniFormat, QSettings::UserScope, identifier).fileName());
}

}  // namespace mirel::desktop
