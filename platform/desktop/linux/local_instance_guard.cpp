#include "platform/desktop/linux/local_instance_guard.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>
#include <vector>

#include "mirel/base/fd_write.h"
#include "mirel/base/file_lock.h"
#include "platform/desktop/linux/owner_only_paths.h"

namespace mirel::desktop {

namespace {
constexpr int kConnectWaitMs = 1000;
constexpr qint64 kMaxRequest = 64;
// The lock file names the socket: a path and a line feed.
constexpr std::size_t kMaxRecord = sizeof(sockaddr_un::sun_path) + 1;

// Whether the other end of the connected local socket `fd` runs as this user.
bool peerIsThisUser(qintptr fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return fd >= 0 &&
           ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           size == sizeof peer && peer.uid == ::geteuid();
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool socketPathFits(const QString& path) {
    return QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un::sun_path));
}

// The socket the running copy named in its lock file; empty while it names
// none yet (it is still starting, or cannot listen).
QString recordedSocket(const QString& lockPath) {
    UniqueFd fd(::open(QFile::encodeName(lockPath).constData(),
                       O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        return {};
    char record[kMaxRecord + 1];
    const ssize_t n = ::pread(fd.get(), record, sizeof record, 0);
    if (n < 2 || static_cast<std::size_t>(n) > kMaxRecord || record[n - 1] != '\n' ||
        record[0] != '/' || std::memchr(record, '\0', static_cast<std::size_t>(n)) != nullptr)
        return {};
    return QFile::decodeName(QByteArray(record, n - 1));
}
}  // namespace

LocalInstanceGuard::LocalInstanceGuard(QString identifier, QString accountHome)
    : identifier_(std::move(identifier)), accountHome_(std::move(accountHome)) {}

LocalInstanceGuard::~LocalInstanceGuard() = default;

QString LocalInstanceGuard::accountHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) ==
               ERANGE &&
           buffer.size() < (std::size_t{1} << 20))
        buffer.resize(buffer.size() * 2);
    if (rc == 0 && found && found->pw_dir && found->pw_dir[0] == '/')
        return QFile::decodeName(found->pw_dir);
    return QDir::homePath();
}

QString LocalInstanceGuard::lockFolder(const QString& accountHome, QString& why) {
    const QString folder = QDir::cleanPath(accountHome + QStringLiteral("/.local/state"));
    if (why = makeOwnerOnlyDirectories(folder); !why.isEmpty())
        return {};
    // Names in it are this user's alone while no one else may write it; the
    // folder is the user's own to link elsewhere or to open to reading.
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0) {
        why = QStringLiteral("cannot inspect %1: %2").arg(folder, errnoText(errno));
        return {};
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        why = QStringLiteral("%1 is not a folder that only this user may write").arg(folder);
        return {};
    }
    return folder;
}

LocalInstanceGuard::Claim LocalInstanceGuard::unavailable(const QString& why) {
    failure_ = why;
    lock_.reset();
    return Claim::Unavailable;
}

LocalInstanceGuard::Claim LocalInstanceGuard::claim() {
    failure_.clear();
    server_.reset();
    QString why;
    const QString dir = lockFolder(accountHome_.isEmpty() ? accountHome() : accountHome_, why);
    if (dir.isEmpty())
        return unavailable(QStringLiteral("no private folder for the instance lock: ") + why);
    const QString lockPath = dir + QLatin1Char('/') + identifier_ + QStringLiteral(".lock");

    // The lock alone keeps the copies apart; the socket only brings one forward.
    int error = 0;
    lock_ = lockExclusively(QFile::encodeName(lockPath).toStdString(), true, error);
    if (error == EWOULDBLOCK) {
        askToReopen(lockPath);
        return Claim::OtherCopy;
    }
    if (!lock_)
        return unavailable(QStringLiteral("cannot lock ") + lockPath + QStringLiteral(": ") +
                           errnoText(error));
    // Whatever it names was the socket of a copy that ended.
    (void)::ftruncate(lock_.get(), 0);
    listen(dir);
    return Claim::Running;
}

void LocalInstanceGuard::listen(const QString& lockFolder) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QString dir = runtime.startsWith('/') && isOwnPrivateFolder(runtime.toStdString())
                            ? QFile::decodeName(runtime)
                            : lockFolder;
    const QString socketPath = dir + QLatin1Char('/') + identifier_ + QStringLiteral(".socket");
    if (!socketPathFits(socketPath)) {
        qWarning().noquote() << "Instance: the socket path" << socketPath
                             << "is too long: a later start cannot bring this copy forward";
        return;
    }
    // The one copy: whatever is at the socket's name was left by a copy that ended.
    QLocalServer::removeServer(socketPath);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath)) {
        qWarning().noquote() << "Instance: cannot listen on" << socketPath << server_->errorString()
                             << "(a later start cannot bring this copy forward)";
        server_.reset();
        return;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            if (!peerIsThisUser(peer->socketDescriptor())) {
                peer->abort();
                peer->deleteLater();
                continue;
            }
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                const QByteArray request = peer->read(kMaxRequest);
                peer->disconnectFromServer();
                if (!request.startsWith("reopen"))
                    return;
                qInfo().noquote() << "Instance: another start asked this copy to come forward";
                if (onReopen_)
                    onReopen_();
            });
        }
    });
    // Named last: a later start that reads the name finds a listener there.
    const QByteArray record = QFile::encodeName(socketPath) + '\n';
    if (!writeAllAt(lock_.get(), {record.constData(), static_cast<std::size_t>(record.size())}, 0))
        qWarning().noquote() << "Instance: cannot name the socket in the lock file:"
                             << errnoText(errno)
                             << "(a later start cannot bring this copy forward)";
}

void LocalInstanceGuard::askToReopen(const QString& lockPath) {
    const QString socketPath = recordedSocket(lockPath);
    if (socketPath.isEmpty())
        return;  // the running copy is still starting, or cannot listen
    QLocalSocket other;
    other.connectToServer(socketPath);
    if (!other.waitForConnected(kConnectWaitMs))
        return;
    if (!peerIsThisUser(other.socketDescriptor())) {
        qWarning().noquote() << "Instance: the listener at" << socketPath
                             << "runs as another user and is not told anything";
        other.abort();
        return;
    }
    other.write("reopen\n");
    other.waitForBytesWritten(kConnectWaitMs);
    other.disconnectFromServer();
}

void LocalInstanceGuard::setReopenHandler(std::function<void()> handler) {
    onReopen_ = std::move(handler);
}

}  // namespace mirel::desktop
