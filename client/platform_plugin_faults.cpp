/*
 * Works out why the Qt platform plug-ins named by the caller would fail, without letting Qt load
 * them. It lists the plug-ins of the chosen plug-in folder and of the library paths from their
 * metadata. For each name it then tries the matching libraries with dlopen in Qt's search order,
 * stopping at the first that loads. Each name without a loadable library gets one fault text,
 * giving either the loader's reasons or the installed keys, and all the texts are joined into the
 * trial's faults.
 */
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

// The platform plug-ins of `folders` in Qt's order of search, read from their
// metadata without loading them.
std::vector<PlatformPlugin> platformPluginsIn(const QStringList& folders) {
    std::vector<PlatformPlugin> found;
    for (const QString& folder : folders) {
        // Sorting by name fixes the order, so when two files offer the same key, find_if below
        // always picks the earlier one.
        for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files, QDir::Name)) {
            const QJsonObject meta = QPluginLoader(file.absoluteFilePath()).metaData();
            // Files whose metadata lacks the platform-integration interface are skipped, including
            // files that are not plug-ins and so have empty metadata.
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
    // RTLD_LOCAL keeps the library's symbols out of later symbol lookups. The handle is closed at
    // once, since only the outcome matters.
    void* library = ::dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_LOCAL);
    if (library) {
        ::dlclose(library);
        return {};
    }
    const char* why = ::dlerror();
    return why ? QString::fromLocal8Bit(why) : QStringLiteral("no reason given");
}
}  // namespace

PlatformPluginTrial tryPlatformPlugins(const QStringList& names) {
    // Qt tries the chosen folder's plug-in first and, where it fails (to load
    // or to reach its display), the one its library paths hold.
    std::vector<std::vector<PlatformPlugin>> searches;
    if (const QString chosen = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
        !chosen.isEmpty())
        searches.push_back(platformPluginsIn({chosen}));
    QStringList folders;
    for (const QString& path : QCoreApplication::libraryPaths())
        folders << path + QStringLiteral("/platforms");
    searches.push_back(platformPluginsIn(folders));

    PlatformPluginTrial trial;
    QStringList faults;
    for (const QString& name : names) {
        QStringList whyNot;
        bool found = false;
        bool loaded = false;
        for (const std::vector<PlatformPlugin>& search : searches) {
            const auto plugin = std::find_if(search.begin(), search.end(), [&](const auto& p) {
                return p.key == name.toLower();
            });
            if (plugin == search.end())
                continue;
            found = true;
            // A failure here moves on to the next search, as Qt's fallback does. The name counts
            // as loadable once any search's library loads.
            const QString why = loadFailure(plugin->path);
            if (why.isEmpty()) {
                loaded = true;
                break;
            }
            whyNot << why;
        }
        if (loaded) {
            trial.someLoaded = true;
        } else if (found) {
            // The same library can appear in both searches and fail for the same reason twice, so
            // repeated reasons are dropped.
            whyNot.removeDuplicates();
            faults << QStringLiteral("the Qt platform plug-in \"%1\" does not load (%2)")
                          .arg(name, whyNot.join(QStringLiteral("; ")));
        } else {
            QStringList keys;
            for (const std::vector<PlatformPlugin>& search : searches)
                for (const PlatformPlugin& other : search) keys << other.key;
            keys.removeDuplicates();
            faults << QStringLiteral(
                          "the Qt platform plug-in \"%1\" is not installed (installed: %2)")
                          .arg(name, keys.isEmpty() ? QStringLiteral("none")
                                                    : keys.join(QStringLiteral(", ")));
        }
    }
    // When the names list is empty, or every name loaded, faults stays empty.
    trial.faults = faults.join(QStringLiteral("; ")).toLocal8Bit();
    return trial;
}

}  // namespace mirel::client
