/*
 * Builds a check box from a factory button and a factory label, lays both out against the bottom
 * edge, and makes a left click on a non-empty label act as a click on the button. The layout is
 * redone after every resize and every retranslation, since the label's size follows its text.
 */
#include "client/widgets/check_box.h"

#include <QEvent>
#include <QMouseEvent>

#include "client/widgets/localization.h"
#include "client/widgets/ui_style.h"
#include "client/widgets/widget_factory.h"

namespace mirel::client {

CheckBox::CheckBox(const QRect& frame, const QString& key, QWidget* parent)
    : QWidget(parent), key_(key) {
    setGeometry(frame);
    button_ = WidgetFactory::GetButton(3, QString(), QRect(0, 0, 16, 16), this);
    label_ = WidgetFactory::GetTextField(1, key, QPoint(16 + kLabelGap, 0), this);
    setAutoFillBackground(true);
    QPalette colors = palette();
    colors.setColor(QPalette::Window, style::kPanelGray);
    setPalette(colors);
    retranslate();
}

void CheckBox::retranslate() {
    label_->setText(key_.isEmpty() ? QString() : localizedString(key_));
    label_->adjustSize();
    place();
}

void CheckBox::place() {
    // Origins are measured from the bottom-left corner.
    button_->move(0, height() - 16);
    // Both children sit on the bottom edge: in a box 20 pixels high, the button goes to y 4 and a
    // 17-pixel label to y 3.
    label_->move(16 + kLabelGap, height() - label_->height());
}

bool CheckBox::onLabel(const QPointF& position) const {
    return !label_->text().isEmpty() && label_->geometry().contains(position.toPoint());
}

void CheckBox::mousePressEvent(QMouseEvent* event) {
    // The press on the label is swallowed, so the click is delivered only on release.
    if (event->button() == Qt::LeftButton && onLabel(event->position())) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CheckBox::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onLabel(event->position())) {
        event->accept();
        button_->click();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CheckBox::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void CheckBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

}  // namespace mirel::client
