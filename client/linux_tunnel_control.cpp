/*
 * Builds the Linux tunnel layers from the options. It fills in the default helper and store path,
 * builds the helper's full command line, creates the store, connection, activator and DNS backend,
 * and bundles them into one TunnelControl. The two static functions locate the helper and the
 * installation relative to the program's directory.
 */
#include "client/linux_tunnel_control.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>

namespace mirel::client {

LinuxTunnelControl::LinuxTunnelControl(Options options) : options_(std::move(options)) {
    // An empty command becomes the single helper path that findTunnelHelper finds.
    if (options_.helperCommand.empty())
        options_.helperCommand = {
            findTunnelHelper(QCoreApplication::applicationDirPath(), options_.helperAsRoot)};
    if (options_.configurationStorePath.empty())
        options_.configurationStorePath = platform::defaultConfigurationStorePath("VelmoraClient");

    platform::TunnelManagerOptions manager;
    manager.command = options_.helperCommand;
    // The extra arguments go after the helper command, including after any prefix it has.
    manager.command.insert(manager.command.end(), options_.helperArguments.begin(),
                           options_.helperArguments.end());
    manager.stopTimeout = options_.stopTimeout;
    manager.runRecordPath = options_.runRecordPath;
    // Restore-only mode is the full command plus --restore-dns, run with stopTimeout.
    restoreCommand_ = manager.command;
    restoreCommand_.push_back("--restore-dns");

    store_ = platform::createFileConfigurationStore(options_.configurationStorePath);
    // Callbacks are queued to the application object, so they run on the main thread.
    connection_ = platform::createTunnelConnection(manager, [](std::function<void()> fn) {
        // Queued calls to one receiver keep their order.
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn),
                                  Qt::QueuedConnection);
    });
    // The activator checks only the last element of the command, the helper itself, because a
    // prefix such as "ip netns exec NAME" may come before it.
    activator_ = platform::createHelperActivator(options_.helperCommand.back(),
                                                 options_.helperAsRoot, options_.install);
    // DNS requests go through the running helper with dnsTimeout, and restoreLeftDns is the
    // fallback. Both lambdas capture this, so they rely on the members outliving them; control_ is
    // declared last and is destroyed first.
    dns_ = std::make_unique<platform::HelperDnsBackend>(
        [this](const std::string& line) { return connection_->request(line, options_.dnsTimeout); },
        [this] { return restoreLeftDns(); });
    control_ =
        std::make_unique<TunnelControl>(TunnelControl{*store_, *connection_, *activator_, *dns_});
}

LinuxTunnelControl::~LinuxTunnelControl() = default;

std::string LinuxTunnelControl::restoreLeftDns() {
    return platform::runProgram(restoreCommand_, options_.stopTimeout);
}

std::string LinuxTunnelControl::findTunnelHelper(const QString& programDir, bool asRoot) {
    // Only an absolute path in the variable is used; a relative one falls through to the
    // candidates.
    if (const char* path = std::getenv("VELMORA_TUNNEL"); path && path[0] == '/')
        return path;
    QStringList candidates{programDir + "/VelmoraTunnel"};
    if (asRoot)
        candidates << programDir + "/../extension/VelmoraTunnel";
    // Also one this user may not run yet (installed for a group): the helper
    // check then says how to get in, instead of calling it missing.
    const QFile::Permissions anyExecute = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        // An execute bit for any class is enough.
        if (info.isFile() && (info.permissions() & anyExecute))
            return info.canonicalFilePath().toStdString();
    }
    // Returns the bare name, which is looked up on PATH at each use.
    return "VelmoraTunnel";
}

platform::HelperInstall LinuxTunnelControl::programInstall(const QString& dir) {
    // For a build tree, the source folder named in the CMake cache one level up goes into the
    // first field.
    QFile cache(dir + "/../CMakeCache.txt");
    if (cache.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QByteArray key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
        while (!cache.atEnd()) {
            const QByteArray line = cache.readLine().trimmed();
            if (line.startsWith(key))
                return {QString::fromUtf8(line.mid(key.size())).toStdString(), {}};
        }
    }
    // For an install, the cleaned prefix goes into the second field instead.
    if (QFileInfo::exists(dir + "/../share/velmoraclient/config.json"))
        return {{}, QDir::cleanPath(dir + "/..").toStdString()};
    // When it is neither a build tree nor an install, both fields are empty.
    return {};
}

}  // namespace mirel::client
