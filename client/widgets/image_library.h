#pragma once

#include <QPixmap>
#include <QString>

namespace mirel::client {

// The program's named images ("close", "loading", "rectangleBg", ...), drawn by
// the program itself at first use and cached; a name without a drawing of its
// own is the SVG resource ":/images/<name>.svg" at the size the SVG gives. Both
// kinds are drawn at twice their size for high-density screens. An unknown name
// gives a null pixmap. Main thread only.
QPixmap drawnImage(const QString& name);

}  // namespace mirel::client
