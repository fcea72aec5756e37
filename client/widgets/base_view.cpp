/*
 * Implements the base view. Its own paintEvent fills a rounded background, and a transparent
 * LayerBorder child strokes the border. That child is made at the first positive border width and
 * raised above each later child, so it stays on top. Mouse press, release and move events are
 * accepted so they stop at the view, and a language change calls retranslate and then repaints.
 * Helpers make a close button or a title label and remember the last one made, and a static
 * function measures wrapped text width.
 */
#include "client/widgets/base_view.h"

#include <QChildEvent>
#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "client/widgets/base_state_button.h"

namespace mirel::client {

// Draws its owner's layer border on top of the owner's children; invisible to
// the mouse and the keyboard.
class BaseView::LayerBorder : public QWidget {
  public:
    // Parented to the owner and sized to its rectangle; resizeEvent keeps the size in step after
    // that.
    explicit LayerBorder(BaseView& owner) : QWidget(&owner), owner_(owner) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(owner.rect());
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        owner_.paintLayerBorder(painter);
    }

  private:
    BaseView& owner_;
};

BaseView::BaseView(QWidget* parent) : QWidget(parent) {}

BaseView::BaseView(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setGeometry(frame);
}

void BaseView::setVisible(bool visible) {
    QWidget::setVisible(visible);
    update();
}

void BaseView::setLayerBackgroundColor(const QColor& color) {
    layer_background_ = color;
    update();
}

void BaseView::setLayerCornerRadius(qreal radius) {
    layer_radius_ = radius;
    update();
}

void BaseView::setLayerBorder(qreal width, const QColor& color) {
    layer_border_width_ = width;
    layer_border_color_ = color;
    // The child is made only once, when a positive width first arrives. A later width of zero
    // keeps it, and paintLayerBorder then draws nothing.
    if (width > 0 && !border_) {
        border_ = new LayerBorder(*this);
        border_->show();
    }
    if (border_) {
        // Raising here also covers children added before the border existed.
        border_->raise();
        border_->update();
    }
    update();
}

void BaseView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (border_)
        border_->setGeometry(rect());
}

bool BaseView::event(QEvent* event) {
    // Children added later still lie under the border.
    if (event->type() == QEvent::ChildAdded && border_ &&
        static_cast<QChildEvent*>(event)->child() != border_)
        border_->raise();
    return QWidget::event(event);
}

void BaseView::paintEvent(QPaintEvent*) {
    // Nothing is painted when the background is fully transparent and there is no border; the
    // border itself is stroked by the child.
    if (layer_background_.alpha() == 0 && layer_border_width_ <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The box is inset by half the border width so the fill matches the stroke's centre line. For
    // a 2-pixel border on a 100 by 40 view, the box runs from (1, 1) to (99, 39).
    const qreal inset = layer_border_width_ / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(box, layer_radius_, layer_radius_);
    painter.fillPath(path, layer_background_);
}

void BaseView::paintLayerBorder(QPainter& painter) const {
    if (layer_border_width_ <= 0)
        return;
    const qreal inset = layer_border_width_ / 2;
    painter.setPen(QPen(layer_border_color_, layer_border_width_));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), layer_radius_,
                            layer_radius_);
}

void BaseView::mousePressEvent(QMouseEvent* event) {
    event->accept();
}
void BaseView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}
void BaseView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
}

void BaseView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        update();
    }
}

BaseStateButton* BaseView::close_Ato_Btn() {
    auto* button = new BaseStateButton(this);
    button->setActive(true);
    button->setButtonImageForNormal("close", "close", "close", "close");
    close_button_ = button;
    return button;
}

BaseStateButton* BaseView::closeButton() const {
    return close_button_;
}

QLabel* BaseView::autotitle() {
    auto* label = new QLabel(this);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setAttribute(Qt::WA_TranslucentBackground);
    autotitle_ = label;
    return label;
}

// Returns 0 only for a null QString. Because the text wraps inside a 432-wide box, long text
// reports at most 432.
qreal BaseView::getLabelWidthFromString(const QString& text, const QFont& font) {
    if (text.isNull())
        return 0;
    const QFontMetricsF metrics(font);
    const QRectF box(0, 0, 432, 110);
    const QRectF bounds = metrics.boundingRect(box, Qt::TextWordWrap, text);
    return qMin<qreal>(bounds.width(), 432);
}

}  // namespace mirel::client
