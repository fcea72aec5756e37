#include "client/widgets/get_code_btn.h"

#include <QRegularExpression>

#include "client/widgets/localization.h"

namespace mirel::client {

GetCodeBtn::GetCodeBtn(QWidget* parent) : BaseButton(parent) {
    retranslate();
}

GetCodeBtn::~GetCodeBtn() {
    releasebtntimer();
}

void GetCodeBtn::retranslate() {
    if (!counting())
        setDefaultTitle(localizedString(QStringLiteral("获取验证码")));
}

void GetCodeBtn::mouseReleaseEvent(QMouseEvent* event) {
    if (counting()) {
        BaseButton::mouseReleaseEvent(event);
        return;
    }
    const bool wasDisabled = disabled();
    // The click reaches its receiver while the button is still enabled.
    BaseButton::mouseReleaseEvent(event);
    if (wasDisabled)
        return;
    setDisabled(true);
    startTimer();
}

void GetCodeBtn::startTimer() {
    const QString title = QStringLiteral("重新发送(60s)");
    setSelectedTitle(title);
    setDefaultTitle(title);
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &GetCodeBtn::updateProgress);
    timer_->start(tick_ms_);
}

void GetCodeBtn::updateProgress() {
    QString digits = defaultTitle();
    digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
    const int left = digits.isEmpty() ? 0 : digits.toInt();
    if (left < 1) {
        releasebtntimer();
        setDefaultTitle(localizedString(QStringLiteral("获取验证码")));
        setSelected(false);
        setDisabled(false);
        return;
    }
    const QString title = QStringLiteral("重新发送(%1s)").arg(left - 1);
    setSelectedTitle(title);
    setDefaultTitle(title);
}

void GetCodeBtn::releasebtntimer() {
    if (timer_) {
        timer_->stop();
        timer_->deleteLater();
    }
    timer_ = nullptr;
}

}  // namespace mirel::client
