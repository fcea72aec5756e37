/*
 * Sets up the program's frameless line edits: a 12-point system font, field text colour over a
 * transparent base, and no input method. The secure variant only adds password echo.
 */
#include "client/widgets/base_text_field.h"

#include "client/widgets/ui_style.h"

namespace mirel::client {

BaseTextField::BaseTextField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setFont(style::systemFont(12));
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // Chinese and other input methods cannot compose into these fields.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    QPalette colors = palette();
    colors.setColor(QPalette::Text, style::kFieldText);
    colors.setColor(QPalette::Base, Qt::transparent);
    setPalette(colors);
    // The style sheet keeps background and border clear even where the platform style ignores the
    // palette.
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
}

BaseSecureTextField::BaseSecureTextField(QWidget* parent) : BaseTextField(parent) {
    setEchoMode(QLineEdit::Password);
}

}  // namespace mirel::client
