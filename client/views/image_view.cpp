/*
 * Draws one named image scaled to the widget's frame and, on request, spins it endlessly about the
 * frame's centre. A looping QVariantAnimation runs from 0 to 360 degrees once a second. Its value
 * is added to the angle saved when the spin last started, which gives the angle that is painted,
 * so each restart carries on from where the previous spin stopped.
 */
#include "client/views/image_view.h"

#include <QPainter>
#include <cmath>

#include "client/widgets/image_library.h"

namespace mirel::client {

ImageView::ImageView(const QRect& frame, const QString& imageName, QWidget* parent)
    : QWidget(parent), name_(imageName) {
    setGeometry(frame);
    // The view ignores the mouse, so clicks reach whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    spin_.setStartValue(0.0);
    spin_.setEndValue(360.0);
    spin_.setDuration(1000);
    spin_.setLoopCount(-1);
    connect(&spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // The painted angle wraps into 0–360: a saved angle of 300 plus a value of 90 gives
        // fmod(390, 360) = 30 degrees.
        angle_ = std::fmod(base_ + value.toDouble(), 360.0);
        update();
    });
}

void ImageView::setImageName(const QString& name) {
    if (name == name_)
        return;
    name_ = name;
    update();
}

void ImageView::rotateAbout(const QPointF& centre) {
    QRect frame = geometry();
    frame.moveCenter(centre.toPoint());
    setGeometry(frame);
    // Turns add up: a new rotation carries on from where the last one stopped.
    spin_.stop();
    base_ = angle_;
    spin_.start();
}

void ImageView::stopAllAnimations() {
    spin_.stop();
}

void ImageView::paintEvent(QPaintEvent*) {
    const QPixmap image = drawnImage(name_);
    // A name with no drawn image leaves the view empty.
    if (image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    if (angle_ != 0) {
        const QPointF centre = QRectF(rect()).center();
        painter.translate(centre);
        painter.rotate(angle_);
        painter.translate(-centre);
    }
    painter.drawPixmap(QRectF(rect()), image, QRectF(image.rect()));
}

}  // namespace mirel::client
