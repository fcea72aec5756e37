#pragma once

#include <QUrl>

namespace mirel::desktop {

// Opens web addresses in the user's default browser. Main thread only.
class UrlOpener {
  public:
    virtual ~UrlOpener() = default;

    // Hands `url` to the browser; false when no handler took it.
    virtual bool open(const QUrl& url) = 0;
};

}  // namespace mirel::desktop
