#pragma once

#include <functional>
#include <memory>

#include "platform/desktop/config_resource.h"
#include "platform/desktop/login_items.h"
#include "platform/desktop/preferred_languages.h"
#include "platform/desktop/secret_store.h"
#include "platform/desktop/status_item.h"
#include "platform/desktop/store_directory.h"
#include "platform/desktop/url_opener.h"
#include "platform/desktop/user_notifier.h"

namespace mirel::desktop {

// The OS layers the desktop program uses, owned together. The status item is made
// on demand (its first read in the program), so it is a factory here.
struct DesktopServices {
    std::function<std::unique_ptr<StatusItem>()> makeStatusItem;
    std::unique_ptr<UserNotifier> notifier;
    std::unique_ptr<SecretStore> secrets;
    std::unique_ptr<LoginItems> loginItems;
    std::unique_ptr<StoreDirectory> storeDirectory;
    std::unique_ptr<ConfigResource> config;
    std::unique_ptr<UrlOpener> urls;
    std::unique_ptr<PreferredLanguages> languages;
};

// What the Linux layers need to know about the program.
struct ProgramIdentity {
    QString identifier;      // the application id, e.g. "com.tessaro.corvane.velmora"
    QString displayName;     // e.g. "VelmoraClient"
    QString executablePath;  // absolute path of the running program
};

// The Linux layers: tray icon, freedesktop notifications over D-Bus, Secret Service,
// XDG autostart, XDG state directory, installed config.json, default browser, POSIX
// locale variables.
DesktopServices makeLinuxDesktopServices(const ProgramIdentity& identity);

}  // namespace mirel::desktop
