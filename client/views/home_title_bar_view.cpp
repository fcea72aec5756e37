/*
 * Builds the top bar's six picture buttons at fixed positions. A left-button press anywhere on the
 * bar hands the window move over to the system.
 */
#include "client/views/home_title_bar_view.h"

#include <QMouseEvent>
#include <QWindow>

namespace mirel::client {

namespace {

// Makes an active state button with one picture name per state; callers pass an empty name for a
// state with no picture.
BaseStateButton* stateButton(QWidget* parent, const QRect& frame, const QString& normal,
                             const QString& highlighted, const QString& selected,
                             const QString& disabled) {
    auto* button = new BaseStateButton(parent);
    button->setGeometry(frame);
    button->setActive(true);
    button->setButtonImageForNormal(normal, highlighted, selected, disabled);
    return button;
}

}  // namespace

// Members are made in declaration order, close first, and that is also their stacking order.
HomeTitleBarView::HomeTitleBarView(QWidget* parent)
    : BaseView(parent),
      close_(stateButton(this, {16, 14, 12, 12}, "btn_close_normal", "btn_close_hover",
                         "btn_close_pressed", {})),
      min_(stateButton(this, {36, 14, 12, 12}, "btn_min_normal", "btn_min_hover", "btn_min_pressed",
                       {})),
      wifi_(stateButton(this, {572, 12, 20, 16}, "wifi_btn_off", "wifi_btn_off", "wifi_btn_off",
                        "wifi_btn_off")),
      problem_(
          stateButton(this, {604, 12, 16, 16}, "btn_halp", "btn_halp", "btn_halp", "btn_halp")),
      set_up_(stateButton(this, {632, 12, 16, 16}, "btn_setup", "btn_setup", "btn_setup", {})),
      avatar_(stateButton(this, {668, 6, 28, 28}, "btn_person", "btn_person", "btn_person", {})) {
    resize(720, 40);
}

void HomeTitleBarView::mousePressEvent(QMouseEvent* event) {
    // The base handler runs first for every mouse button; only a left press goes on to start a
    // move.
    BaseView::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // windowHandle can be null before the window has a native surface, and in that case nothing
    // moves.
    if (QWindow* handle = window()->windowHandle())
        handle->startSystemMove();
}

}  // namespace mirel::client
