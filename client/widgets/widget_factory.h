#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>

#include "client/widgets/user_info_formatter.h"

namespace mirel::client {

// Makes the program's plain labels, check buttons and formatters by type.
class WidgetFactory {
  public:
    // Label styles: 0 grey 12, 1 system default, 2 black 14, 3 black 16 (all sized
    // to fit), 4 a bordered 270 by 24 box; any other type is left 0 by 0.
    static QLabel* GetTextField(int type, const QString& text, const QPoint& origin,
                                QWidget* parent = nullptr);
    // Button styles: 0 white title on the accent colour with a hand cursor, 1 the
    // same without, 2 the close image, 3 the check button (16 by 16, checkable).
    static QAbstractButton* GetButton(int type, const QString& text, const QRect& frame,
                                      QWidget* parent = nullptr);
    // A new UserInfoFormatter for 0, nullptr (no restriction) otherwise.
    static UserInfoFormatter* GetFormatter(int flag, QObject* parent = nullptr);
    static QFrame* GetSeperator(const QPoint& origin, int width, QWidget* parent = nullptr);
};

}  // namespace mirel::client
