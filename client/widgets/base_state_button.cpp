#include "client/widgets/base_state_button.h"

#include <QKeyEvent>
#include <QPainter>

#include "client/widgets/image_library.h"

namespace mirel::client {

BaseStateButton::BaseStateButton(QWidget* parent) : QAbstractButton(parent) {
    // Keyboard users reach it with Tab; a mouse click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
}

void BaseStateButton::setButtonImageForNormal(const QString& normal, const QString& highlighted,
                                              const QString& selected, const QString& disabled) {
    auto load = [](const QString& name) { return name.isEmpty() ? QPixmap() : drawnImage(name); };
    normal_ = load(normal);
    highlighted_ = load(highlighted);
    selected_ = load(selected);
    disabled_ = load(disabled);
    display(normal_);
}

void BaseStateButton::setHover(bool hover) {
    hover_ = hover;
    display(hover ? highlighted_ : normal_);
}

void BaseStateButton::setActive(bool active) {
    active_ = active;
    display(active ? normal_ : disabled_);
}

void BaseStateButton::display(const QPixmap& image) {
    shown_ = image;
    update();
}

QSize BaseStateButton::sizeHint() const {
    return shown_.isNull() ? QSize(14, 14) : shown_.deviceIndependentSize().toSize();
}

void BaseStateButton::paintEvent(QPaintEvent*) {
    // While pressed, the selected image stands in, as a momentary-change button does.
    const QPixmap& image = isDown() && !selected_.isNull() ? selected_ : shown_;
    if (image.isNull())
        return;
    QPainter painter(this);
    const QSizeF size = image.deviceIndependentSize();
    const QPointF origin((width() - size.width()) / 2, (height() - size.height()) / 2);
    painter.drawPixmap(QRectF(origin, size), image, QRectF(image.rect()));
}

void BaseStateButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    if (active_)
        setHover(true);
    emit hoverChanged(true);
}

void BaseStateButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    if (active_)
        setHover(false);
    emit hoverChanged(false);
}

}  // namespace mirel::client

namespace mirel::client {

void BaseStateButton::keyPressEvent(QKeyEvent* event) {
    // Space is the button's own key; Return on a focused button means this
    // button too, not the window's default action.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

}  // namespace mirel::client
