// VelmoraClient: the desktop program. Lives in the tray; the application delegate
// does the rest.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstring>
#include <optional>

#include "client/shell_settings.h"
#include "client/start_failure.h"
#include "client/velmora_program.h"
#include "client/widgets/interface_fonts.h"
#include "mirel/base/shown_text.h"
#include "platform/desktop/linux/local_instance_guard.h"
#include "platform/desktop/linux/own_home.h"

namespace {

// Answered before any window system is needed, so it works without a display.
void printUsage(const mirel::client::ShellSettings& shell) {
    const QByteArray id = shell.bundleIdentifier.toUtf8();
    std::printf(
        "usage: VelmoraClient [--help] [--version] [Qt options such as -platform NAME]\n"
        "\n"
        "The desktop program of the Mirel access gateway: it lives in the tray, signs in\n"
        "through its login window and connects through the tunnel helper VelmoraTunnel.\n"
        "A second start brings the running copy's window forward, also from a session\n"
        "without a display. A start that cannot run (no display, no way to make sure no\n"
        "other copy runs for the user, a running copy it cannot reach) says why on\n"
        "standard error and in a message box where a display works, and ends with\n"
        "status 1.\n"
        "\n"
        "Environment:\n"
        "  VELMORA_TUNNEL    absolute path of the tunnel helper (default: VelmoraTunnel\n"
        "                    beside this program, else on PATH)\n"
        "  VELMORA_TIMINGS   test-only file of shortened timings (ignored by a helper\n"
        "                    holding its file capability)\n"
        "  XDG_CONFIG_HOME, XDG_STATE_HOME   where settings and logs go\n"
        "\n"
        "Files (application id %s):\n"
        "  settings      $XDG_CONFIG_HOME/%s.ini\n"
        "  logs, state   $XDG_STATE_HOME/%s/\n"
        "  autostart     $XDG_CONFIG_HOME/autostart/%s.desktop\n"
        "  config.json   beside the program, or <prefix>/share/velmoraclient/\n",
        id.constData(), id.constData(), id.constData(), id.constData());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace mirel;
    const client::ShellSettings shell = client::ShellSettings::production();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage(shell);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("VelmoraClient %s\n", shell.shortVersion.toUtf8().constData());
            return 0;
        }
    }

    // Root started with a user's environment (sudo -E, su -m) keeps its files
    // in its own home, where its lock is, not in the user's.
    if (const QString moved = desktop::keepFilesInOwnHome(); !moved.isEmpty())
        std::fprintf(stderr, "VelmoraClient: %s\n", shownText(moved.toStdString()).c_str());

    // Before anything needs a display: a start from su, ssh or cron still
    // brings the running copy forward, or says why it could not.
    desktop::LocalInstanceGuard instance(shell.bundleIdentifier);
    switch (instance.claim()) {
        case desktop::InstanceGuard::Claim::Running:
            break;
        case desktop::InstanceGuard::Claim::OtherCopy:
            return 0;  // the running copy comes forward instead
        case desktop::InstanceGuard::Claim::Unreachable:
            client::tellWhyNotStarted(
                argc, argv, shell.bundleIdentifier,
                {client::NotStarted::Kind::CopyUnreachable, instance.failure(), {}});
            return 1;
        case desktop::InstanceGuard::Claim::Unavailable: {
            // A second copy would put back the DNS servers and stop the helper of the first.
            const QString open = instance.lockFolderOpenToOthers();
            client::tellWhyNotStarted(
                argc, argv, shell.bundleIdentifier,
                {open.isEmpty() ? client::NotStarted::Kind::NoGuard
                                : client::NotStarted::Kind::LockFolderOpen,
                 QStringLiteral("cannot make sure that no other copy of the program runs for "
                                "this user (%1)")
                     .arg(instance.failure()),
                 open});
            return 1;
        }
    }

    std::optional<client::NoWindowSystemExit> noWindowSystem(
        std::in_place, "VelmoraClient: not started: it shows windows and ", "");
    QApplication application(argc, argv);
    noWindowSystem.reset();
    if (QGuiApplication::screens().isEmpty()) {
        // A plug-in that came up without a screen (linuxfb without a frame
        // buffer): Qt would abort at the first window.
        std::fprintf(stderr,
                     "VelmoraClient: not started: it shows windows and the window system "
                     "\"%s\" has no screen\n",
                     qPrintable(QGuiApplication::platformName()));
        return 1;
    }
    QApplication::setApplicationName(QStringLiteral("VelmoraClient"));
    QApplication::setApplicationVersion(shell.shortVersion);
    // The desktop finds the program's entry, name and icon by this name.
    QGuiApplication::setDesktopFileName(shell.bundleIdentifier);
    QApplication::setWindowIcon(
        QIcon::fromTheme(shell.bundleIdentifier, QIcon(QStringLiteral(":/images/AppIcon.svg"))));
    // Before any window: every font of the program starts from this default.
    client::installInterfaceFonts();
    // Only the delegate ends the program, after its quit clean-up.
    QApplication::setQuitOnLastWindowClosed(false);

    instance.answerLaterStarts();
    client::VelmoraProgram program(&instance);
    program.launch();
    return QApplication::exec();
}
