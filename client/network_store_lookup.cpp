/*
 * Fetches a URL's body with a transfer time-out and a byte cap, then reports once through the
 * callback. The callback gets the whole body on a 2xx answer without error, and nothing otherwise.
 */
#include "client/network_store_lookup.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <memory>

namespace mirel::client {

NetworkStoreLookup::NetworkStoreLookup(std::chrono::milliseconds timeout, qint64 maxBytes)
    : timeout_(timeout), maxBytes_(maxBytes) {}

void NetworkStoreLookup::get(const QUrl& url, std::function<void(std::optional<QByteArray>)> done) {
    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(timeout_.count()));
    QNetworkReply* reply = network_.get(request);
    auto body = std::make_shared<QByteArray>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, max = maxBytes_] {
        *body += reply->read(max + 1 - body->size());
        if (body->size() > max) {
            qWarning().noquote() << "Version check: reply larger than" << max << "bytes, abandoned";
            reply->abort();
        }
    });
    QObject::connect(
        reply, &QNetworkReply::finished, reply,
        [reply, body, done = std::move(done), max = maxBytes_] {
            // deleteLater only frees the reply once control returns to the event loop, so reading
            // its status and error below stays valid.
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299 ||
                body->size() > max) {
                qInfo().noquote() << "Version check: lookup failed:" << reply->errorString();
                done(std::nullopt);
                return;
            }
            done(*body);
        });
}

}  // namespace mirel::client
