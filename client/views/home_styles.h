#pragma once

#include <QColor>
#include <QLabel>
#include <QRect>

#include "client/widgets/base_button.h"
#include "client/widgets/base_text_fied_view.h"
#include "client/widgets/base_view.h"
#include "client/widgets/ui_style.h"

namespace mirel::client::home_style {

inline const QColor kLink = style::rgb(0, 90, 165);             // #005AA5
inline const QColor kLinkPressed = style::rgb(0, 112, 204);     // #0070CC
inline const QColor kTitleBar = style::rgb(245, 245, 245);      // #F5F5F5
inline const QColor kHairline = style::rgb(222, 222, 222);      // #DEDEDE
inline const QColor kGreyPressed = style::rgb(115, 115, 115);   // #737373
inline const QColor kBandwidth = style::rgb(155, 155, 155);     // #9B9B9B
inline const QColor kErrorBanner = style::rgb(254, 243, 231);   // #FEF3E7
inline const QColor kErrorLogText = style::rgb(136, 136, 136);  // #888888
// The red of the dialogs' warning lines.
inline const QColor kWarningRed = style::rgb(230, 42, 35);  // #E62A23
// The system's red, for quality figures past their limits.
inline const QColor kSystemRed = style::rgb(255, 59, 48);

// White title on the accent, 12 points, radius 4, centred, hand cursor.
void makeAccentButton(BaseButton* button);
// Dark title on light grey, 12 points, radius 4, centred, hand cursor.
void makeGreyButton(BaseButton* button);
// A dialog's white panel with corners of radius 4.
BaseView* makePanel(QWidget* parent, const QRect& frame);
// A link: no background, #005AA5 title (#0070CC pressed), 12 points, hand cursor;
// `alignment` as BaseButton::setTextAlignment.
BaseButton* makeLink(QWidget* parent, const QRect& frame, int alignment);
// A 280 by 32 field frame at `origin` whose inner field carries `tag` and takes
// only what the user-information formatter allows.
BaseTextFiedView* makeField(QWidget* parent, const QString& placeholderKey, const QPoint& origin,
                            bool secure, int tag);
// A read-only label with no frame and a clear background.
QLabel* makeLabel(QWidget* parent, const QRect& frame, const QColor& color, int pointSize,
                  Qt::Alignment alignment);
// A label from `view`'s label factory (autotitle), 12 points, in `color`.
QLabel* makeTitle(BaseView* view, const QColor& color);
// A title-only button: hand cursor, `color` (and `pressed` while selected), 12
// points in both looks, centred.
void makeTextButton(BaseButton* button, const QColor& color, const QColor& pressed);
// Sets the label's text colour.
void setTextColor(QLabel* label, const QColor& color);
QColor textColor(const QLabel* label);

}  // namespace mirel::client::home_style
