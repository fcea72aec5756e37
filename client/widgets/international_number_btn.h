#pragma once

#include <QLabel>

#include "client/widgets/base_button.h"

namespace mirel::client {

// A drop-down button: a value label ("+86") and an arrow that points up while
// the button is selected. Every release toggles the selection, then clicks;
// so do Space and Return on the focused button.
class InternationalNumberBtn : public BaseButton {
    Q_OBJECT
  public:
    explicit InternationalNumberBtn(QWidget* parent = nullptr);
    QLabel* internationalNumber() const { return number_; }
    QLabel* maskIcon() const { return arrow_; }
    // Space and Return toggle the selection too, as a click does.
    void keyboardClick() override;
    // The whole button: its title is empty, the value label says what it holds.
    QRect focusRingRect() const override { return rect(); }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void looksChanged() override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QLabel* number_;
    QLabel* arrow_;
};

}  // namespace mirel::client
