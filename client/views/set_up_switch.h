#pragma once

#include "client/widgets/base_state_button.h"

namespace mirel::client {

// The on/off switch of the settings page: a checkable image button showing
// "setUp_switch_off" in state 0 and "setUp_switch_on" in state 1. Each click
// (mouse, Space or Return) flips the state, then reports clicked.
class SetUpSwitch : public BaseStateButton {
    Q_OBJECT
  public:
    explicit SetUpSwitch(QWidget* parent = nullptr);

    // 0 off, 1 on.
    int state() const { return isChecked() ? 1 : 0; }
    // Sets the state without a click (no clicked signal).
    void setState(int state);

  private:
    void showState(bool on);
};

}  // namespace mirel::client
