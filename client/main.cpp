// VelmoraClient: the desktop program. Lives in the tray; the application delegate
// does the rest.
#include <QApplication>
#include <QSettings>
#include <QTimer>

#include "client/app_delegate.h"
#include "client/core_agent.h"
#include "client/shell_settings.h"
#include "client/widgets/interface_fonts.h"
#include "platform/desktop/desktop_services.h"
#include "platform/desktop/linux/local_instance_guard.h"
#include "platform/desktop/linux/posix_termination_signals.h"

int main(int argc, char** argv) {
    using namespace mirel;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VelmoraClient"));
    QApplication::setApplicationVersion(client::ShellSettings::production().shortVersion);
    // Before any window: every font of the program starts from this default.
    client::installInterfaceFonts();
    // Only the delegate ends the program, after its quit clean-up.
    QApplication::setQuitOnLastWindowClosed(false);

    const client::ShellSettings shell = client::ShellSettings::production();
    desktop::LocalInstanceGuard instance(shell.bundleIdentifier);
    if (!instance.claim())
        return 0;  // the running copy comes forward instead

    desktop::DesktopServices services =
        desktop::makeLinuxDesktopServices({shell.bundleIdentifier, QStringLiteral("VelmoraClient"),
                                           QCoreApplication::applicationFilePath()});
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, shell.bundleIdentifier);
    // The process-wide agent of the core, through its exported operations.
    client::CoreAgent agent;

    client::AppDelegate delegate({agent, services, settings, shell, {}, {}});
    instance.setReopenHandler([&delegate] { delegate.applicationShouldHandleReopen(); });
    desktop::PosixTerminationSignals termination;
    termination.setHandler([&delegate] { delegate.closeApp(); });

    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    const int status = QApplication::exec();
    settings.sync();
    return status;
}
