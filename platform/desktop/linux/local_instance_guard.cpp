#include "platform/desktop/linux/local_instance_guard.h"

#include <unistd.h>
#include <QDebug>
#include <QLocalSocket>

namespace mirel::desktop {

namespace {
constexpr int kConnectWaitMs = 1000;
constexpr qint64 kMaxRequest = 64;
}  // namespace

LocalInstanceGuard::LocalInstanceGuard(QString identifier) : name_(socketName(identifier)) {}

LocalInstanceGuard::~LocalInstanceGuard() = default;

QString LocalInstanceGuard::socketName(const QString& identifier) {
    return identifier + QStringLiteral("-") + QString::number(::geteuid());
}

bool LocalInstanceGuard::claim() {
    {
        QLocalSocket other;
        other.connectToServer(name_);
        if (other.waitForConnected(kConnectWaitMs)) {
            other.write("reopen\n");
            other.waitForBytesWritten(kConnectWaitMs);
            other.disconnectFromServer();
            return false;
        }
    }
    server_ = std::make_unique<QLocalServer>();
    // Owner only: other users must not be able to poke this copy.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) {
        // A socket left behind by a crashed copy: nobody answered, so take it over.
        QLocalServer::removeServer(name_);
        if (!server_->listen(name_)) {
            qWarning().noquote() << "Instance: cannot listen on" << name_ << server_->errorString();
            return true;
        }
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                const QByteArray request = peer->read(kMaxRequest);
                peer->disconnectFromServer();
                if (request.startsWith("reopen") && onReopen_)
                    onReopen_();
            });
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
    return true;
}

void LocalInstanceGuard::setReopenHandler(std::function<void()> handler) {
    onReopen_ = std::move(handler);
}

}  // namespace mirel::desktop
