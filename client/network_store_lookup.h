#pragma once

#include <QNetworkAccessManager>
#include <chrono>

#include "client/store_lookup.h"

namespace mirel::client {

// StoreLookup over QNetworkAccessManager, HTTPS with certificate verification
// (Qt's default, never switched off), a transfer time-out and a size cap.
class NetworkStoreLookup : public StoreLookup {
  public:
    NetworkStoreLookup(std::chrono::milliseconds timeout, qint64 maxBytes);

    void get(const QUrl& url, std::function<void(std::optional<QByteArray>)> done) override;

  private:
    QNetworkAccessManager network_;
    std::chrono::milliseconds timeout_;
    qint64 maxBytes_;
};

}  // namespace mirel::client
