/*
 * Assembles the desktop program at start: production settings, files moved from earlier names,
 * desktop services, the settings file made owner-only, the Linux tunnel control, then the
 * application delegate. The reopen and termination handlers are routed to the delegate. launch()
 * defers the delegate's start to the event loop. The destructor releases the delegate before the
 * tunnel control it points into, and syncs the settings last.
 */
#include "client/velmora_program.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include "platform/desktop/linux/libsecret_store.h"
#include "platform/desktop/linux/owner_only_paths.h"
#include "platform/tunnel/tunnel_configuration_store.h"

namespace mirel::client {

namespace {

// A run record is set only when the state directory could be made. The helper runs as root only
// when this process's effective user is root.
LinuxTunnelControl::Options tunnelOptions(const ShellSettings& shell,
                                          desktop::DesktopServices& services) {
    LinuxTunnelControl::Options options;
    options.configurationStorePath =
        platform::defaultConfigurationStorePath(shell.bundleIdentifier.toStdString());
    const QString stateDir = services.storeDirectory->ensure().path;
    if (!stateDir.isEmpty())
        options.runRecordPath = (stateDir + "/tunnel-helper.run").toStdString();
    options.helperAsRoot = ::geteuid() == 0;
    options.install = LinuxTunnelControl::programInstall(QCoreApplication::applicationDirPath());
    return options;
}

desktop::LegacyMove moveLegacyFiles(const ShellSettings& shell) {
    // The tunnel configuration record was kept under the program's name.
    const QString earlierRecord =
        QString::fromStdString(platform::defaultConfigurationStorePath("VelmoraClient"));
    const QString record = QString::fromStdString(
        platform::defaultConfigurationStorePath(shell.bundleIdentifier.toStdString()));
    // A true result means the record was moved, and only then is its earlier folder removed.
    if (desktop::moveLegacyPath(earlierRecord, record, "tunnel configuration record"))
        QDir().rmdir(QFileInfo(earlierRecord).absolutePath());  // only when nothing else is there
    // Without a legacy identifier only the record moves; the empty LegacyMove tells
    // adoptLegacySettings that nothing else did.
    if (shell.legacyIdentifier.isEmpty())
        return {};
    return desktop::moveLegacyFiles(desktop::ProgramFileNames::standard(shell.legacyIdentifier),
                                    desktop::ProgramFileNames::standard(shell.bundleIdentifier),
                                    QCoreApplication::applicationFilePath());
}

// The settings hold the account, instance and device identifiers: QSettings
// keeps the mode of a file that exists, so it is made owner-only first.
const QString& ownerOnlySettings(const QString& identifier) {
    // This runs inside the settings_ initializer, before QSettings opens the file. A failure is
    // only logged, and the start goes on with the same identifier.
    if (const QString why = desktop::makeSettingsFileOwnerOnly(identifier); !why.isEmpty())
        qWarning().noquote() << "Start-up: settings file:" << why;
    return identifier;
}

}  // namespace

// Members are initialized in declaration order, so the legacy files are moved before the services
// and the settings open them under the new identifier.
VelmoraProgram::VelmoraProgram(desktop::InstanceGuard* instance)
    : shell_(ShellSettings::production()),
      legacy_(moveLegacyFiles(shell_)),
      services_(desktop::makeLinuxDesktopServices({shell_.bundleIdentifier,
                                                   QStringLiteral("VelmoraClient"),
                                                   QCoreApplication::applicationFilePath()})),
      settings_(QSettings::IniFormat, QSettings::UserScope,
                ownerOnlySettings(shell_.bundleIdentifier)) {
    // This must run after settings_ and services_ exist: it reads the one and writes autostart and
    // secrets through the other.
    adoptLegacySettings();
    // The tunnel helper, its configuration record and DNS, for the main window.
    tunnel_ = std::make_unique<LinuxTunnelControl>(tunnelOptions(shell_, services_));
    // DNS servers a helper kept when both programs ended abruptly come back first.
    if (const std::string why = tunnel_->restoreLeftDns(); !why.empty())
        qWarning().noquote() << "Start-up: DNS restore:" << QString::fromStdString(why);

    // The tunnel control is borrowed from tunnel_, which is released only after the delegate.
    AppDelegate::Parts parts{agent_, services_, settings_, shell_, {}, {}};
    parts.tunnelControl = &tunnel_->control();
    delegate_ = std::make_unique<AppDelegate>(std::move(parts));
    // Without an instance guard, no reopen handler is installed.
    if (instance)
        instance->setReopenHandler([this] { delegate_->applicationShouldHandleReopen(); });
    termination_.setHandler([this] { delegate_->closeApp(); });
}

VelmoraProgram::~VelmoraProgram() {
    // The delegate goes first because it holds a pointer into tunnel_, and the settings are synced
    // last so the delegate's final writes reach the file.
    delegate_.reset();
    tunnel_.reset();
    settings_.sync();
}

void VelmoraProgram::adoptLegacySettings() {
    // An autostart entry that was on under the earlier identifier is turned on again under the new
    // one.
    if (legacy_.autostartWasOn)
        services_.loginItems->setEnabled(true);
    // The settings say whether a password was remembered, and for whom.
    if (!legacy_.settingsMoved || settings_.value("RememberPassword").toString() != "YES")
        return;
    // The earlier password sits under the legacy identifier plus ".password". It moves to this
    // program's secret store for the account the settings name, and on failure it stays where it
    // was.
    desktop::LibsecretStore earlier(shell_.legacyIdentifier + ".password");
    const QString why = desktop::moveRememberedPassword(earlier, shell_.legacyIdentifier,
                                                        *services_.secrets, shell_.bundleIdentifier,
                                                        settings_.value("account").toString());
    if (!why.isEmpty())
        qWarning().noquote() << "Start-up: the remembered password stays where it was:" << why;
}

void VelmoraProgram::launch() {
    // Queued with the delegate as context, so it runs only once the event loop turns and not at
    // all if the delegate is gone by then.
    QTimer::singleShot(0, delegate_.get(), [this] { delegate_->applicationDidFinishLaunching(); });
}

}  // namespace mirel::client
