#include "platform/desktop/linux/local_instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "mirel/base/fd_write.h"
#include "mirel/base/file_lock.h"
#include "platform/desktop/linux/lock_holder.h"
#include "platform/desktop/linux/own_home.h"
#include "platform/desktop/linux/owner_only_paths.h"

namespace mirel::desktop {

namespace {
constexpr int kConnectWaitMs = 1000;
// How long a later start waits for a copy that holds the lock but names no
// socket yet: it names one once its application object exists.
constexpr auto kStartingWait = std::chrono::seconds(5);
constexpr auto kStartingPoll = std::chrono::milliseconds(50);
constexpr qint64 kMaxRequest = 64;
constexpr char kReopen[] = "reopen\n";
// How often the running copy makes sure its lock file is still the one at its name.
constexpr auto kKeepInterval = std::chrono::seconds(2);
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

// Asks the listener at `socketPath` to bring its copy forward, with system
// calls alone: no application object nor display is needed. Empty when it was
// asked, else why not.
QString sendReopen(const QString& socketPath) {
    const QByteArray native = QFile::encodeName(socketPath);
    if (!socketPathFits(socketPath))
        return QStringLiteral("its socket %1 has a name too long for this machine").arg(socketPath);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Bounds a connect to a listener whose queue is full, and the write.
    const timeval bound{kConnectWaitMs / 1000, 0};
    if (!fd || ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0)
        return QStringLiteral("cannot make a local socket: ") + errnoText(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ECONNREFUSED)
            return QStringLiteral(
                       "nothing on this machine listens at %1, the socket it names (%2); "
                       "it may run on another machine that shares this home")
                .arg(socketPath, errnoText(error));
        return QStringLiteral("cannot connect to %1: %2").arg(socketPath, errnoText(error));
    }
    if (!peerIsThisUser(fd.get()))
        return QStringLiteral("the listener at %1 runs as another user and is not told anything")
            .arg(socketPath);
    if (::send(fd.get(), kReopen, sizeof kReopen - 1, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(sizeof kReopen - 1))
        return QStringLiteral("cannot write to %1: %2").arg(socketPath, errnoText(errno));
    return {};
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

// What an attempt on the lock file found: the lock taken, the lock held by a
// process that may be a copy of this user's (`held`), or why it is refused.
struct LockAttempt {
    UniqueFd locked;
    bool held = false;
    QString refusal;
};

QString ownedByAnother(const QString& lockPath, uid_t owner) {
    return QStringLiteral("the lock file %1 belongs to %2, not to this user")
        .arg(lockPath, accountOf(owner));
}

// Takes the lock at `lockPath` without waiting (the file made owner-only when
// missing, never through a link). A file or a lock of another account is
// refused: it is no copy of this user's, and one that waits for it to name a
// socket would wait in vain.
LockAttempt takeLock(const QString& lockPath) {
    const std::string path = QFile::encodeName(lockPath).toStdString();
    const auto cannotLock = [&](int error) {
        return LockAttempt{
            {},
            false,
            QStringLiteral("cannot lock %1: %2%3")
                .arg(lockPath, errnoText(error),
                     error == EACCES ? anotherAccountsFolderOnTheWay(lockPath) : QString())};
    };
    int error = 0;
    UniqueFd file = openLockFile(path, true, error);
    struct stat st {};
    if (!file) {
        if (error == EACCES && ::lstat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid())
            return {{}, false, ownedByAnother(lockPath, st.st_uid)};
        return cannotLock(error);
    }
    if (::fstat(file.get(), &st) != 0)
        return cannotLock(errno);
    if (st.st_uid != ::geteuid())
        return {{}, false, ownedByAnother(lockPath, st.st_uid)};
    if (lockNow(file.get(), error))
        return {std::move(file), false, {}};
    if (error != EWOULDBLOCK)
        return cannotLock(error);
    if (const QString other = otherAccountHoldingLock(file.get()); !other.isEmpty())
        return {{}, false, QStringLiteral("the lock file %1 is held by %2").arg(lockPath, other)};
    return {{}, true, cannotLock(error).refusal};
}

// Whether `a` and `b` are one file.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
}  // namespace

LocalInstanceGuard::LocalInstanceGuard(QString identifier, QString accountHome)
    : identifier_(std::move(identifier)), accountHome_(std::move(accountHome)) {}

LocalInstanceGuard::~LocalInstanceGuard() = default;

QString LocalInstanceGuard::lockFolder(const QString& accountHome, QString& why,
                                       QString* openToOthers) {
    const QString folder = QDir::cleanPath(accountHome + QStringLiteral("/.local/state"));
    if (why = makeOwnerOnlyDirectories(folder); !why.isEmpty())
        return {};
    // Names in it are this user's alone while no other account may change it
    // or a folder on its way from the home down.
    if (const std::string open =
            whyOthersMayChange(QFile::encodeName(folder).toStdString(),
                               QFile::encodeName(QDir::cleanPath(accountHome)).toStdString());
        !open.empty()) {
        why = QStringLiteral("%1 is not a folder that only this user may change: %2%3")
                  .arg(folder, QFile::decodeName(QByteArray::fromStdString(open)),
                       anotherAccountsFolderOnTheWay(folder));
        if (openToOthers)
            *openToOthers = folder;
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
    openFolder_.clear();
    server_.reset();
    lock_.reset();
    keeper_.reset();
    QString why;
    home_ = accountHome_.isEmpty() ? accountHome() : accountHome_;
    lockFolder_ = lockFolder(home_, why, &openFolder_);
    if (lockFolder_.isEmpty())
        return unavailable(QStringLiteral("no private folder for the instance lock: ") + why);
    const QString lockPath = lockPath_ =
        lockFolder_ + QLatin1Char('/') + identifier_ + QStringLiteral(".lock");

    // The lock alone keeps the copies apart; the socket only brings one forward.
    const auto deadline = std::chrono::steady_clock::now() + kStartingWait;
    for (;;) {
        LockAttempt attempt = takeLock(lockPath);
        lock_ = std::move(attempt.locked);
        if (lock_) {
            // The lock file of a running copy may have been removed under it:
            // its socket still answers, and is left to it.
            for (const QString& socketPath : socketPaths()) {
                if (sendReopen(socketPath).isEmpty()) {
                    lock_.reset();
                    return Claim::OtherCopy;
                }
            }
            // Whatever it names was the socket of a copy that ended.
            (void)::ftruncate(lock_.get(), 0);
            return Claim::Running;
        }
        if (!attempt.held)
            return unavailable(attempt.refusal);
        const QString socketPath = recordedSocket(lockPath);
        if (!socketPath.isEmpty() || std::chrono::steady_clock::now() >= deadline) {
            const QString notAsked = socketPath.isEmpty()
                                         ? QStringLiteral("it names no socket to ask it through")
                                         : sendReopen(socketPath);
            if (notAsked.isEmpty())
                return Claim::OtherCopy;
            failure_ = QStringLiteral(
                           "another copy of the program runs for this user and could "
                           "not be reached: ") +
                       notAsked;
            return Claim::Unreachable;
        }
        std::this_thread::sleep_for(kStartingPoll);  // it is still starting
    }
}

QStringList LocalInstanceGuard::socketPaths() const {
    // The runtime folder when it is the user's and owner-only, then the lock's.
    QStringList folders;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isOwnPrivateFolder(runtime.toStdString()))
        folders << QFile::decodeName(runtime);
    folders << lockFolder_;
    QStringList paths;
    for (const QString& folder : folders)
        paths << folder + QLatin1Char('/') + identifier_ + QStringLiteral(".socket");
    return paths;
}

void LocalInstanceGuard::answerLaterStarts() {
    Q_ASSERT(lock_);
    listenSomewhere();
    // Someone may remove the lock file, or its folder, under this copy: a
    // later start would take the lock on a new file and run beside it.
    keeper_ = std::make_unique<QTimer>();
    keeper_->setInterval(kKeepInterval);
    QObject::connect(keeper_.get(), &QTimer::timeout, [this] { keepLock(); });
    keeper_->start();
}

void LocalInstanceGuard::listenSomewhere() {
    for (const QString& socketPath : socketPaths()) {
        if (!socketPathFits(socketPath))
            qWarning().noquote() << "Instance: the socket path" << socketPath << "is too long";
        else if (listen(socketPath))
            return;
    }
    qWarning().noquote() << "Instance: no socket to listen on: a later start cannot bring this "
                            "copy forward and says so";
}

void LocalInstanceGuard::keepLock() {
    const QByteArray path = QFile::encodeName(lockPath_);
    struct stat held {
    }, named{};
    if (::fstat(lock_.get(), &held) == 0 && ::lstat(path.constData(), &named) == 0 &&
        sameFile(held, named))
        return;
    // Put back as a start makes it, checked by the same rules.
    QString why;
    UniqueFd lock;
    if (!lockFolder(home_, why).isEmpty()) {
        LockAttempt attempt = takeLock(lockPath_);
        lock = std::move(attempt.locked);
        why = attempt.refusal;
    }
    if (!lock) {
        if (why != keepFailure_)
            qWarning().noquote() << "Instance: the lock file" << lockPath_
                                 << "was removed and cannot be put back; a later start may run "
                                    "beside this copy:"
                                 << why;
        keepFailure_ = why;
        return;
    }
    keepFailure_.clear();
    lock_ = std::move(lock);
    (void)::ftruncate(lock_.get(), 0);
    qInfo().noquote() << "Instance: the lock file" << lockPath_ << "was removed and is put back";
    // A socket beside the lock went with its folder.
    struct stat socket {};
    if (server_ && ::lstat(QFile::encodeName(socketPath_).constData(), &socket) == 0 &&
        sameFile(socket, socket_))
        nameSocket();
    else
        listenSomewhere();
}

void LocalInstanceGuard::nameSocket() {
    const QByteArray record = QFile::encodeName(socketPath_) + '\n';
    if (!writeAllAt(lock_.get(), {record.constData(), static_cast<std::size_t>(record.size())}, 0))
        qWarning().noquote() << "Instance: cannot name the socket in the lock file:"
                             << errnoText(errno)
                             << "(a later start cannot bring this copy forward)";
}

bool LocalInstanceGuard::listen(const QString& socketPath) {
    // The one copy: whatever is at the socket's name was left by a copy that ended.
    QLocalServer::removeServer(socketPath);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath)) {
        qWarning().noquote() << "Instance: cannot listen on" << socketPath
                             << server_->errorString();
        server_.reset();
        return false;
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
    socketPath_ = socketPath;
    if (::lstat(QFile::encodeName(socketPath).constData(), &socket_) != 0)
        socket_ = {};
    // Named last: a later start that reads the name finds a listener there.
    nameSocket();
    return true;
}

void LocalInstanceGuard::setReopenHandler(std::function<void()> handler) {
    onReopen_ = std::move(handler);
}

}  // namespace mirel::desktop
