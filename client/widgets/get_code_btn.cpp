/*
 * Runs the verification-code button's countdown. A click, or Space, Return, Enter or Select while
 * focused, passes the click on, disables the button and starts the ticker. Each tick goes through
 * updateProgress, which lowers left_ and rewrites both titles. The tick after zero releases the
 * ticker and restores the idle title and the enabled state. The ticker can be swapped out; by
 * default it is a QTimer of the main loop.
 */
#include "client/widgets/get_code_btn.h"

#include <QKeyEvent>
#include <QTimer>

#include "client/widgets/localization.h"

namespace mirel::client {

namespace {

// The product's pace: a repeating timer of the main loop.
class TimerTicker : public CountdownTicker {
  public:
    void start(int intervalMs, std::function<void()> tick) override {
        stop();
        // Each start builds a fresh QTimer, so a restarted ticker drops the old connection along
        // with the old timer.
        timer_ = std::make_unique<QTimer>();
        QObject::connect(timer_.get(), &QTimer::timeout, std::move(tick));
        timer_->start(intervalMs);
    }
    void stop() override {
        // A tick may stop the countdown: the timer goes later, not under its own signal.
        if (timer_) {
            timer_->stop();
            // release() takes the timer out of timer_ so the unique_ptr does not delete it now;
            // deleteLater frees it once control is back in the event loop.
            timer_.release()->deleteLater();
        }
    }

  private:
    std::unique_ptr<QTimer> timer_;
};

const QString kIdleKey = QStringLiteral("获取验证码");
const QString kCountingKey = QStringLiteral("重新发送(%ds)");

}  // namespace

GetCodeBtn::GetCodeBtn(QWidget* parent)
    : BaseButton(parent), ticker_(std::make_unique<TimerTicker>()) {
    retranslate();
}

GetCodeBtn::~GetCodeBtn() {
    releasebtntimer();
}

void GetCodeBtn::setTicker(std::unique_ptr<CountdownTicker> ticker) {
    // A running countdown is stopped and then finished at once: with left_ at 0, updateProgress
    // takes its ending branch and restores the idle title and the enabled state before the ticker
    // is replaced.
    if (counting_) {
        releasebtntimer();
        left_ = 0;
        updateProgress();
    }
    ticker_ = std::move(ticker);
}

void GetCodeBtn::retranslate() {
    if (counting_)
        showSecondsLeft();
    else
        setDefaultTitle(localizedString(kIdleKey));
}

void GetCodeBtn::mouseReleaseEvent(QMouseEvent* event) {
    if (counting_) {
        BaseButton::mouseReleaseEvent(event);
        return;
    }
    // Read before the base handler, so a release on a button that was already disabled starts no
    // countdown.
    const bool wasDisabled = disabled();
    // The click reaches its receiver while the button is still enabled.
    BaseButton::mouseReleaseEvent(event);
    if (wasDisabled)
        return;
    setDisabled(true);
    startTimer();
}

void GetCodeBtn::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool press = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter ||
                       key == Qt::Key_Select;
    if (!press) {
        BaseButton::keyPressEvent(event);
        return;
    }
    // The keyboard starts the countdown as a click does.
    event->accept();
    // Auto-repeat is skipped, so holding the key down emits one click rather than one per repeat.
    if (counting_ || disabled() || event->isAutoRepeat())
        return;
    emit clicked(this);
    setDisabled(true);
    startTimer();
}

void GetCodeBtn::startTimer() {
    counting_ = true;
    // The first title shows 60 before any tick. Ticks then show 59 down to 0, and the 61st tick
    // ends the countdown, so at 1000 ms the title reads 0 for a full second.
    left_ = kCountdownSeconds;
    showSecondsLeft();
    ticker_->start(tick_ms_, [this] { updateProgress(); });
}

void GetCodeBtn::showSecondsLeft() {
    QString title = localizedString(kCountingKey);
    // The number goes in by plain text replacement of %d, so a translation must keep that token
    // for the seconds to appear.
    title.replace(QStringLiteral("%d"), QString::number(left_));
    setSelectedTitle(title);
    setDefaultTitle(title);
}

void GetCodeBtn::updateProgress() {
    if (left_ < 1) {
        releasebtntimer();
        setSelectedTitle(localizedString(kIdleKey));
        setDefaultTitle(localizedString(kIdleKey));
        setSelected(false);
        setDisabled(false);
        return;
    }
    --left_;
    showSecondsLeft();
}

void GetCodeBtn::releasebtntimer() {
    // setTicker can leave ticker_ empty, so it is tested before stop.
    if (ticker_)
        ticker_->stop();
    counting_ = false;
}

}  // namespace mirel::client
