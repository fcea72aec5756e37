/*
 * Builds a grey panel of a fixed frame that holds one label, whose text is looked up from a
 * localisation key. The label is pinned to the panel's bottom edge when the panel is built, after
 * each language change and after each resize.
 */
#include "client/widgets/custom_text_field.h"

#include <QEvent>

#include "client/widgets/localization.h"
#include "client/widgets/ui_style.h"
#include "client/widgets/widget_factory.h"

namespace mirel::client {

CustomTextField::CustomTextField(const QRect& frame, const QString& key, QWidget* parent)
    : QWidget(parent), key_(key) {
    setGeometry(frame);
    label_ = WidgetFactory::GetTextField(0, key, QPoint(0, 0), this);
    setAutoFillBackground(true);
    QPalette colors = palette();
    colors.setColor(QPalette::Window, style::kPanelGray);
    setPalette(colors);
    retranslate();
}

void CustomTextField::retranslate() {
    label_->setText(localizedString(key_));
    // The label is sized to its new text before the move, because the bottom-pinned y comes from
    // the label's height. For example, a panel 40 high with a label 17 high puts the label at y
    // 23.
    label_->adjustSize();
    // Origin 0, 0 is the bottom-left corner here.
    label_->move(0, height() - label_->height());
}

void CustomTextField::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void CustomTextField::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    label_->move(0, height() - label_->height());
}

}  // namespace mirel::client
