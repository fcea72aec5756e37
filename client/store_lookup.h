#pragma once

#include <QByteArray>
#include <QUrl>
#include <functional>
#include <optional>

namespace mirel::client {

// Fetches one web resource for the version check. Main thread only.
class StoreLookup {
  public:
    virtual ~StoreLookup() = default;

    // GETs `url`; `done` runs once, later, on the main thread, with the body of a
    // 2xx answer, or nothing on any failure (transport, status, size, time-out).
    virtual void get(const QUrl& url, std::function<void(std::optional<QByteArray>)> done) = 0;
};

}  // namespace mirel::client
