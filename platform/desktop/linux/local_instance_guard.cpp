#include "platform/desktop/linux/local_instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <QDebug>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>

#include "mirel/base/file_lock.h"
#include "platform/desktop/linux/xdg_state_directory.h"

namespace mirel::desktop {

namespace {
constexpr int kConnectWaitMs = 1000;
constexpr qint64 kMaxRequest = 64;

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
}  // namespace

LocalInstanceGuard::LocalInstanceGuard(QString identifier) : identifier_(std::move(identifier)) {}

LocalInstanceGuard::~LocalInstanceGuard() = default;

QString LocalInstanceGuard::folder(const QString& identifier, QString& why) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isOwnPrivateFolder(runtime.toStdString()))
        return QString::fromLocal8Bit(runtime);
    const auto state = XdgStateDirectory(identifier).ensure();
    if (state.path.isEmpty())
        why = state.error;
    return state.path;
}

LocalInstanceGuard::Claim LocalInstanceGuard::unavailable(const QString& why) {
    failure_ = why;
    lock_.reset();
    return Claim::Unavailable;
}

LocalInstanceGuard::Claim LocalInstanceGuard::claim() {
    failure_.clear();
    QString why;
    const QString dir = folder(identifier_, why);
    if (dir.isEmpty())
        return unavailable(QStringLiteral("no private folder for the instance lock: ") + why);
    const QString lockPath = dir + QLatin1Char('/') + identifier_ + QStringLiteral(".lock");
    const QString socketPath = dir + QLatin1Char('/') + identifier_ + QStringLiteral(".socket");
    // The lock alone keeps the copies apart; the socket only brings one forward.
    const bool socketFits =
        socketPath.toLocal8Bit().size() < qsizetype(sizeof(sockaddr_un::sun_path));

    int error = 0;
    lock_ = lockExclusively(lockPath.toLocal8Bit().toStdString(), true, error);
    if (error == EWOULDBLOCK) {
        if (socketFits)
            askToReopen(socketPath);
        return Claim::OtherCopy;
    }
    if (!lock_)
        return unavailable(QStringLiteral("cannot lock ") + lockPath + QStringLiteral(": ") +
                           errnoText(error));

    if (!socketFits) {
        qWarning().noquote() << "Instance: the socket path" << socketPath
                             << "is too long: a later start cannot bring this copy forward";
        return Claim::Running;
    }
    // The one copy: whatever is at the socket's name was left by a copy that ended.
    QLocalServer::removeServer(socketPath);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath)) {
        qWarning().noquote() << "Instance: cannot listen on" << socketPath << server_->errorString()
                             << "(a later start cannot bring this copy forward)";
        server_.reset();
        return Claim::Running;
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
                if (request.startsWith("reopen") && onReopen_)
                    onReopen_();
            });
        }
    });
    return Claim::Running;
}

void LocalInstanceGuard::askToReopen(const QString& socketPath) {
    QLocalSocket other;
    other.connectToServer(socketPath);
    if (!other.waitForConnected(kConnectWaitMs))
        return;  // the running copy is still starting, or cannot listen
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
