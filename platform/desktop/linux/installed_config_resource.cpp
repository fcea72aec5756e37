/*
 * Finds the shipped config.json in two places. It looks first in the program's own folder, then in
 * "../share/<shareDir>" resolved from that folder; for /usr/bin that is
 * /usr/share/<shareDir>/config.json. path() returns the absolute path of the first readable
 * regular file, or empty text.
 */
#include "platform/desktop/linux/installed_config_resource.h"

#include <QDir>
#include <QFileInfo>

namespace mirel::desktop {

InstalledConfigResource::InstalledConfigResource(QString programDir, QString shareDir)
    : programDir_(std::move(programDir)), shareDir_(std::move(shareDir)) {}

QStringList InstalledConfigResource::candidates() const {
    const QDir dir(programDir_);
    return {QDir::cleanPath(dir.filePath("config.json")),
            QDir::cleanPath(dir.filePath("../share/" + shareDir_ + "/config.json"))};
}

QString InstalledConfigResource::path() const {
    for (const QString& candidate : candidates()) {
        const QFileInfo info(candidate);
        // A folder or an unreadable file with that name is skipped, not returned.
        if (info.isFile() && info.isReadable())
            return info.absoluteFilePath();
    }
    return {};
}

}  // namespace mirel::desktop
