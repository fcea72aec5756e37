/*
 * Makes a checkable image button whose image follows its checked state. The constructor draws the
 * off image, and each toggle, whether from a click or from setState, redraws the image through
 * showState.
 */
#include "client/views/set_up_switch.h"

namespace mirel::client {

SetUpSwitch::SetUpSwitch(QWidget* parent) : BaseStateButton(parent) {
    setCheckable(true);
    setActive(true);
    showState(false);
    connect(this, &QAbstractButton::toggled, this, [this](bool on) { showState(on); });
}

void SetUpSwitch::setState(int state) {
    setChecked(state == 1);
    showState(state == 1);
}

void SetUpSwitch::showState(bool on) {
    const QString image =
        on ? QStringLiteral("setUp_switch_on") : QStringLiteral("setUp_switch_off");
    setButtonImageForNormal(image, image, image, image);
}

}  // namespace mirel::client
