#pragma once

#include <QString>
#include <QUrl>
#include <functional>

#include "client/app_logger.h"
#include "client/shell_settings.h"
#include "client/store_lookup.h"
#include "platform/desktop/url_opener.h"

class QWidget;

namespace mirel::client {

// The version check against the store, the store page, and the program's one
// informational sheet alert. Each window controller keeps one. Main thread only;
// everything it is handed must outlive it.
class PreferencePanesManger {
  public:
    struct Uses {
        const ShellSettings& shell;
        desktop::UrlOpener& urls;
        StoreLookup& lookup;
        AppLogger log;
        // The window the alert is modal to; null: the whole program.
        std::function<QWidget*()> alertParent;
    };

    explicit PreferencePanesManger(Uses uses);

    // Starts the store lookup; `completion` runs once, later, on the main thread,
    // with true exactly when the store holds a newer version than this one.
    void getVersionInfo(std::function<void(bool)> completion);
    // Logs "前往客户端版本升级" and opens the product's store page.
    void goVersionUpgrade();
    // Shows an informational alert, modal to the current window only, without a
    // nested event loop; `completion` receives "Click OK" when it is dismissed.
    void addAlertPanelMessageText(const QString& message, const QString& informative,
                                  std::function<void(const QString&)> completion);

    // "https://<lookupHost>/lookup?id=<storeId>".
    QUrl lookupUrl() const;
    // "https://<storeHost>/cn/app/<name>/id<storeId>?mt=12", the name being the key
    // "Corvane网络客户端" percent-encoded for the user part of an address.
    QUrl storePageUrl() const;

  private:
    Uses uses_;
};

}  // namespace mirel::client
