#include "client/platform_plugin_faults.h"

#include <dlfcn.h>
#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <algorithm>
#include <vector>

namespace mirel::client {

namespace {
struct PlatformPlugin {
    QString key;
    QString path;
};

// The platform plug-ins in Qt's order of search, read from their metadata
// without loading them.
std::vector<PlatformPlugin> installedPlatformPlugins() {
    QStringList folders;
    if (const QString chosen = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
        !chosen.isEmpty())
        folders << chosen;
    for (const QString& path : QCoreApplication::libraryPaths())
        folders << path + QStringLiteral("/platforms");
    std::vector<PlatformPlugin> found;
    for (const QString& folder : folders) {
        for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files, QDir::Name)) {
            const QJsonObject meta = QPluginLoader(file.absoluteFilePath()).metaData();
            if (!meta.value(QStringLiteral("IID"))
                     .toString()
                     .startsWith(QLatin1String(
                         "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface")))
                continue;
            const QJsonArray keys = meta.value(QStringLiteral("MetaData"))
                                        .toObject()
                                        .value(QStringLiteral("Keys"))
                                        .toArray();
            for (const QJsonValue key : keys)
                found.push_back({key.toString().toLower(), file.absoluteFilePath()});
        }
    }
    return found;
}

// Why the library at `path` does not load, or empty when it does. QPluginLoader
// keeps no reason for a load that failed before, so the loader is asked itself.
QString loadFailure(const QString& path) {
    void* library = ::dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_LOCAL);
    if (library) {
        ::dlclose(library);
        return {};
    }
    const char* why = ::dlerror();
    return why ? QString::fromLocal8Bit(why) : QStringLiteral("no reason given");
}
}  // namespace

QByteArray platformPluginFaults(const QStringList& names) {
    const std::vector<PlatformPlugin> installed = installedPlatformPlugins();
    QStringList faults;
    for (const QString& name : names) {
        const auto plugin = std::find_if(installed.begin(), installed.end(),
                                         [&](const auto& p) { return p.key == name.toLower(); });
        if (plugin == installed.end()) {
            QStringList keys;
            for (const PlatformPlugin& other : installed) keys << other.key;
            keys.removeDuplicates();
            faults << QStringLiteral(
                          "the Qt platform plug-in \"%1\" is not installed (installed: %2)")
                          .arg(name, keys.isEmpty() ? QStringLiteral("none")
                                                    : keys.join(QStringLiteral(", ")));
        } else if (const QString why = loadFailure(plugin->path); !why.isEmpty()) {
            faults << QStringLiteral("the Qt platform plug-in \"%1\" does not load (%2)")
                          .arg(name, why);
        }
    }
    return faults.join(QStringLiteral("; ")).toLocal8Bit();
}

}  // namespace mirel::client
