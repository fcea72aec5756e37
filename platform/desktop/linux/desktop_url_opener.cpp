#include "platform/desktop/linux/desktop_url_opener.h"

#include <QDebug>
#include <QDesktopServices>

namespace mirel::desktop {

bool DesktopUrlOpener::open(const QUrl& url) {
    // A file: or custom-scheme address would start a local program; we only open pages.
    if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http")) {
        qWarning().noquote() << "Browser: refusing to open" << url.toString();
        return false;
    }
    const bool opened = QDesktopServices::openUrl(url);
    if (!opened)
        qWarning().noquote() << "Browser: no handler opened" << url.toString();
    return opened;
}

}  // namespace mirel::desktop
