/*
 * Builds the Linux desktop services from the program's identity, one object per service, each
 * named with the identifier, display name or executable path.
 */
#include <QFileInfo>

#include "platform/desktop/desktop_services.h"
#include "platform/desktop/linux/desktop_url_opener.h"
#include "platform/desktop/linux/freedesktop_notifier.h"
#include "platform/desktop/linux/installed_config_resource.h"
#include "platform/desktop/linux/libsecret_store.h"
#include "platform/desktop/linux/posix_preferred_languages.h"
#include "platform/desktop/linux/qt_status_item.h"
#include "platform/desktop/linux/xdg_autostart.h"
#include "platform/desktop/linux/xdg_state_directory.h"

namespace mirel::desktop {

DesktopServices makeLinuxDesktopServices(const ProgramIdentity& identity) {
    DesktopServices services;
    // A factory rather than an object: each call makes a new QtStatusItem.
    services.makeStatusItem = [] { return std::make_unique<QtStatusItem>(); };
    // The desktop entry and the theme icon are both named with the application id.
    services.notifier = std::make_unique<FreedesktopNotifier>(
        identity.displayName, identity.identifier, identity.identifier);
    // The secret schema is the identifier plus ".password", so identifier "a.b" gives schema
    // "a.b.password".
    services.secrets = std::make_unique<LibsecretStore>(identity.identifier + ".password");
    services.loginItems =
        std::make_unique<XdgAutostart>(XdgAutostart::defaultDirectory(), identity.identifier,
                                       identity.displayName, identity.executablePath);
    services.storeDirectory = std::make_unique<XdgStateDirectory>(identity.identifier);
    // The config resource is looked for in the folder that holds the executable, under the display
    // name in lower case.
    services.config = std::make_unique<InstalledConfigResource>(
        QFileInfo(identity.executablePath).absolutePath(), identity.displayName.toLower());
    services.urls = std::make_unique<DesktopUrlOpener>();
    services.languages = std::make_unique<PosixPreferredLanguages>();
    return services;
}

}  // namespace mirel::desktop
