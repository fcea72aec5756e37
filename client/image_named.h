#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace mirel::client {

// The program's images by name ("icon_mirel", "AppIcon"), drawn from the SVG
// resources ":/images/<name>.svg". An unknown name gives a null image.
QIcon imageNamed(const QString& name);
QPixmap pixmapNamed(const QString& name, const QSize& size, qreal devicePixelRatio = 1.0);

}  // namespace mirel::client
