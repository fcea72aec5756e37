/*
 * Runs a button's loading state. A small child widget paints the loading image rotated about its
 * own centre, and a looping animation feeds it an angle from 0 to 360 every second.
 * setButtonStatusStyle is the single entry point: Loading disables the button, blanks the title
 * and starts the turn, while Enabled and Disabled stop it, hide the spinner and copy the selected
 * title back into the default one.
 */
#include "client/widgets/loading_button.h"

#include <QPainter>

#include "client/widgets/image_library.h"

namespace mirel::client {
namespace {

// The turning "loading" image.
class Spinner : public QWidget {
  public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        // The spinner lies over the button, so it lets presses through to the button beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setAngle(qreal degrees) {
        angle_ = degrees;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The painter turns about the widget's centre, and the image is drawn from -8 to 8, so it
        // rotates in place inside its 16 by 16 box.
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(angle_);
        const QPixmap image = drawnImage("loading");
        painter.drawPixmap(QRectF(-8, -8, 16, 16), image, QRectF(image.rect()));
    }

  private:
    qreal angle_ = 0;
};

}  // namespace

LoadingButton::LoadingButton(QWidget* parent) : BaseButton(parent) {
    auto* spinner = new Spinner(this);
    spinner->resize(16, 16);
    spinner->hide();
    spinner_ = spinner;
    animation_.setStartValue(0.0);
    animation_.setEndValue(360.0);
    animation_.setDuration(1000);
    // A loop count of -1 repeats the 0 to 360 sweep until stopAllAnimations stops it.
    animation_.setLoopCount(-1);
    connect(&animation_, &QVariantAnimation::valueChanged, this,
            [spinner](const QVariant& value) { spinner->setAngle(value.toReal()); });
}

void LoadingButton::setButtonStatusStyle(int style) {
    // An unchanged style returns early, so a repeated Loading call does not restart the turn and a
    // repeated Enabled call does not rewrite the title.
    if (style == style_)
        return;
    style_ = style;
    switch (style) {
        case Enabled:
            stopAllAnimations();
            setDisabled(false);
            break;
        case Disabled:
            stopAllAnimations();
            setDisabled(true);
            break;
        case Loading:
            setDisabled(true);
            rotation();
            break;
        default:
            break;
    }
}

void LoadingButton::rotation() {
    setDefaultTitle(QStringLiteral(" "));
    spinner_->show();
    animation_.start();
}

void LoadingButton::stopAllAnimations() {
    setDefaultTitle(selectedTitle());
    spinner_->hide();
    animation_.stop();
}

void LoadingButton::resizeEvent(QResizeEvent* event) {
    BaseButton::resizeEvent(event);
    // Centred: the turning image is anchored on the button's centre.
    spinner_->move((width() - 16) / 2, (height() - 16) / 2);
}

}  // namespace mirel::client
