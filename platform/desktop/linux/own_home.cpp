/*
 * Finds this process's account and home in the user database by effective uid, not from $HOME.
 * That lookup gives the account home, with QDir::homePath() as the fallback. It also points HOME
 * back at that home when the given HOME belongs to another account. It also finds the first folder
 * below the home, on a given path, that another account owns, and gives a chown hint for it. Each
 * public function looks the account up again; nothing is cached.
 */
#include "platform/desktop/linux/own_home.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/desktop/linux/lock_holder.h"

namespace mirel::desktop {
namespace {

// This process's user as the database names it, and its home; empty where it
// names none.
struct ownAccount {
    QString name;
    QString home;
};

ownAccount lookUpOwnAccount() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // Starts at 16384 bytes when sysconf gives no bound. On ERANGE the buffer doubles while it is
    // under 1 MiB, so 16384, 32768 and so on up to 1048576 are tried. After that the ERANGE stands
    // and no account is returned.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) ==
               ERANGE &&
           buffer.size() < (std::size_t{1} << 20))
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || !found)
        return {};
    ownAccount account{QFile::decodeName(found->pw_name), {}};
    // A relative or missing pw_dir leaves home empty, so callers fall back to QDir::homePath().
    if (found->pw_dir && found->pw_dir[0] == '/')
        account.home = QDir::cleanPath(QFile::decodeName(found->pw_dir));
    return account;
}

}  // namespace

QString accountHome() {
    const QString home = lookUpOwnAccount().home;
    return home.isEmpty() ? QDir::homePath() : home;
}

QString keepFilesInOwnHome() {
    const QString given = qEnvironmentVariable("HOME");
    const QString own = lookUpOwnAccount().home;
    struct stat st {};
    // Changes nothing when the account home or HOME is unknown, when HOME already is the account
    // home, when HOME cannot be stat'ed, or when it belongs to this user.
    if (own.isEmpty() || given.isEmpty() || QDir::cleanPath(given) == own ||
        ::stat(QFile::encodeName(given).constData(), &st) != 0 || st.st_uid == ::geteuid())
        return {};
    ::setenv("HOME", QFile::encodeName(own).constData(), 1);
    // Clears the XDG base variables so their defaults follow the new HOME rather than point into
    // the other account's home.
    for (const char* base :
         {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        ::unsetenv(base);
    return QStringLiteral(
               "HOME %1 belongs to %2: settings, logs and state go to %3, the home of "
               "this account")
        .arg(given, accountOf(st.st_uid), own);
}

QString anotherAccountsFolderOnTheWay(const QString& path) {
    const ownAccount account = lookUpOwnAccount();
    const QString home = account.home.isEmpty() ? QDir::homePath() : account.home;
    const QString clean = QDir::cleanPath(path);
    // Only paths strictly below the home are walked; the home itself and paths elsewhere give
    // empty.
    if (!clean.startsWith(home + QLatin1Char('/')))
        return {};
    // From the first name below the home down to `path` itself.
    for (qsizetype end = clean.indexOf(QLatin1Char('/'), home.size() + 1);;
         end = clean.indexOf(QLatin1Char('/'), end + 1)) {
        // With home /h and path /h/a/b, the steps are /h/a and then /h/a/b.
        const QString step = end < 0 ? clean : clean.left(end);
        struct stat st {};
        // A step that is missing or cannot be lstat'ed ends the walk with nothing to report.
        if (::lstat(QFile::encodeName(step).constData(), &st) != 0)
            return {};
        if (st.st_uid != ::geteuid())
            return QStringLiteral("; %1 belongs to %2: `sudo chown -R %3: %1` gives it back")
                .arg(step, accountOf(st.st_uid),
                     account.name.isEmpty() ? QString::number(::geteuid()) : account.name);
        if (end < 0)
            return {};
    }
}

}  // namespace mirel::desktop
