#pragma once

#include <QPixmap>
#include <QString>

namespace mirel::client {

// The program's named images ("close", "loading", "rectangleBg", ...), drawn by
// the program itself at first use and cached. An unknown name gives a null
// pixmap. Main thread only.
QPixmap drawnImage(const QString& name);

}  // namespace mirel::client
