#pragma once

#include "client/widgets/base_button.h"

namespace mirel::client {

// A tab button: a 2-point underline in the selected title colour along its
// bottom edge while selected. The underline reads the colour when it draws, so
// the order in which owners set the title and its colours does not matter.
class SwitchButton : public BaseButton {
    Q_OBJECT
  public:
    explicit SwitchButton(QWidget* parent = nullptr);
    BaseView* lineView();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void looksChanged() override;

  private:
    BaseView* line_ = nullptr;
};

}  // namespace mirel::client
