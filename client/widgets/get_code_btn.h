#pragma once

#include <QPointer>
#include <QTimer>

#include "client/widgets/base_button.h"

namespace mirel::client {

// The verification-code button: a click is delivered once, then the button is
// disabled and counts "重新发送(60s)" down to 0, one step per tick, and comes back
// as "获取验证码" on the tick after 0. A click during the countdown does nothing.
class GetCodeBtn : public BaseButton {
    Q_OBJECT
  public:
    explicit GetCodeBtn(QWidget* parent = nullptr);
    ~GetCodeBtn() override;

    bool counting() const { return timer_ != nullptr; }
    // One second in the product; tests shorten it.
    void setTickInterval(int milliseconds) { tick_ms_ = milliseconds; }
    void releasebtntimer();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void retranslate() override;

  private:
    void startTimer();
    void updateProgress();

    QPointer<QTimer> timer_;
    int tick_ms_ = 1000;
};

}  // namespace mirel::client
