#pragma once

#include <QColor>
#include <QFont>

namespace mirel::client {

// Colours and fonts shared by every view of the program.
namespace style {
inline QColor rgb(int r, int g, int b, qreal alpha = 1.0) {
    QColor color(r, g, b);
    color.setAlphaF(alpha);
    return color;
}
inline const QColor kAccent = rgb(250, 106, 0);
inline const QColor kAccentPressed = rgb(229, 91, 0);
inline const QColor kDisabled = rgb(216, 216, 216);
inline const QColor kOverlayDim = rgb(157, 157, 157, 0.5);
inline const QColor kPopupBorder = rgb(157, 157, 157, 0.5);
inline const QColor kFieldText = rgb(51, 51, 51);
inline const QColor kLabelGray = rgb(85, 85, 85);
inline const QColor kTitleText = rgb(17, 17, 17);
inline const QColor kPanelGray = rgb(247, 247, 247);

// The system font at `size` points. Geometry of the views is given in points
// that map one to one onto logical pixels, so fonts are sized in pixels too.
inline QFont systemFont(int size) {
    QFont font;
    font.setPixelSize(size);
    return font;
}
}  // namespace style

}  // namespace mirel::client
