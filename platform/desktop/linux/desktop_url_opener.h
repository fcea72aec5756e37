#pragma once

#include "platform/desktop/url_opener.h"

namespace mirel::desktop {

// The default browser through QDesktopServices (xdg-open or the desktop portal).
// Only http and https addresses are handed on.
class DesktopUrlOpener : public UrlOpener {
  public:
    bool open(const QUrl& url) override;
};

}  // namespace mirel::desktop
