// VelmoraClient: the desktop program. Lives in the tray; the application delegate
// does the rest.
#include <QApplication>

#include "client/shell_settings.h"
#include "client/velmora_program.h"
#include "client/widgets/interface_fonts.h"
#include "platform/desktop/linux/local_instance_guard.h"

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
    client::VelmoraProgram program(&instance);
    program.launch();
    return QApplication::exec();
}
