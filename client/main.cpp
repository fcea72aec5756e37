// VelmoraClient: the desktop program. Lives in the tray; the application delegate
// does the rest.
#include <QApplication>
#include <QDebug>
#include <QSettings>
#include <QTimer>
#include <unistd.h>

#include "client/app_delegate.h"
#include "client/core_agent.h"
#include "client/linux_tunnel_control.h"
#include "client/shell_settings.h"
#include "platform/desktop/desktop_services.h"
#include "platform/desktop/linux/local_instance_guard.h"
#include "platform/desktop/linux/posix_termination_signals.h"

int main(int argc, char** argv) {
    using namespace mirel;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VelmoraClient"));
    QApplication::setApplicationVersion(client::ShellSettings::production().shortVersion);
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

    // The tunnel helper, its configuration record and DNS, for the main window.
    client::LinuxTunnelControl::Options tunnelOptions;
    const QString stateDir = services.storeDirectory->ensure().path;
    if (!stateDir.isEmpty())
        tunnelOptions.runRecordPath = (stateDir + "/tunnel-helper.run").toStdString();
    tunnelOptions.helperAsRoot = ::geteuid() == 0;
    client::LinuxTunnelControl tunnel(tunnelOptions);
    // DNS servers a helper kept when both programs ended abruptly come back first.
    if (const std::string why = tunnel.restoreLeftDns(); !why.empty())
        qWarning().noquote() << "Start-up: DNS restore:" << QString::fromStdString(why);

    client::AppDelegate::Parts parts{agent, services, settings, shell, {}, {}};
    parts.tunnelControl = &tunnel.control();
    client::AppDelegate delegate(std::move(parts));
    instance.setReopenHandler([&delegate] { delegate.applicationShouldHandleReopen(); });
    desktop::PosixTerminationSignals termination;
    termination.setHandler([&delegate] { delegate.closeApp(); });

    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    const int status = QApplication::exec();
    settings.sync();
    return status;
}
