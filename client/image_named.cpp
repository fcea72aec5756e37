/*
 * Draws the named SVG resources as pixmaps and icons. pixmapNamed renders ":/images/<name>.svg"
 * onto a transparent pixmap, and imageNamed puts eight square renders, from 16 to 256, into one
 * icon. If the resource is missing or cannot be read, the result is null.
 */
#include "client/image_named.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace mirel::client {

namespace {
QString resourcePath(const QString& name) {
    return QStringLiteral(":/images/%1.svg").arg(name);
}
}  // namespace

QPixmap pixmapNamed(const QString& name, const QSize& size, qreal devicePixelRatio) {
    QSvgRenderer renderer(resourcePath(name));
    if (!renderer.isValid())
        return {};
    // The pixel size is the logical size times the ratio. For example, 24x24 at ratio 2 gives
    // 48x48 pixels, and setting the ratio afterwards makes it paint as 24x24.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon imageNamed(const QString& name) {
    if (!QFile::exists(resourcePath(name)))
        return {};
    QIcon icon;
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(pixmapNamed(name, QSize(side, side)));
    return icon;
}

}  // namespace mirel::client
