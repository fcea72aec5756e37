#pragma once

// Screenshots of the windows' views saved for people to look at (texts against
// their frames: clipping.h).

#include <QImage>
#include <QTest>
#include <QWidget>

namespace mirel::testing {

// Saves the view at scale 1 and 2 as "<artefacts>/<name>.png" and "<name>@2x.png".
inline void saveScreenshot(QWidget& view, const QString& name) {
    QTest::qWait(5);
    view.grab().save(QStringLiteral(MIREL_TEST_ARTEFACTS "/%1.png").arg(name));
    QImage twice(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
    twice.setDevicePixelRatio(2);
    twice.fill(Qt::white);
    view.render(&twice);
    twice.save(QStringLiteral(MIREL_TEST_ARTEFACTS "/%1@2x.png").arg(name));
}

}  // namespace mirel::testing
