#pragma once

#include <functional>
#include <memory>

#include "client/widgets/base_button.h"

namespace mirel::client {

// What paces a countdown: after start() it calls `tick` once per interval until
// stop(). The product uses a timer of the main loop; tests step one by hand.
class CountdownTicker {
  public:
    virtual ~CountdownTicker() = default;
    // Starts calling `tick`; a running ticker is restarted.
    virtual void start(int intervalMs, std::function<void()> tick) = 0;
    // No tick is called after this returns.
    virtual void stop() = 0;
};

// The verification-code button: a click is delivered once, then the button is
// disabled and counts "重新发送(60s)" down to 0, one step per tick, and comes back
// as "获取验证码" on the tick after 0. A click during the countdown does nothing.
// Space or Return on the focused button acts as a click.
class GetCodeBtn : public BaseButton {
    Q_OBJECT
  public:
    static constexpr int kCountdownSeconds = 60;

    explicit GetCodeBtn(QWidget* parent = nullptr);
    ~GetCodeBtn() override;

    bool counting() const { return counting_; }
    // Seconds left on the countdown (0 when none runs).
    int secondsLeft() const { return left_; }
    // One second in the product; tests shorten it.
    void setTickInterval(int milliseconds) { tick_ms_ = milliseconds; }
    // Replaces what paces the countdown (a running countdown stops first).
    void setTicker(std::unique_ptr<CountdownTicker> ticker);
    void releasebtntimer();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void retranslate() override;

  private:
    void startTimer();
    void updateProgress();
    void showSecondsLeft();

    std::unique_ptr<CountdownTicker> ticker_;
    bool counting_ = false;
    int left_ = 0;
    int tick_ms_ = 1000;
};

}  // namespace mirel::client
