#include "client/widgets/switch_button.h"

namespace mirel::client {

SwitchButton::SwitchButton(QWidget* parent) : BaseButton(parent) {}

BaseView* SwitchButton::lineView() {
    if (!line_) {
        line_ = new BaseView(this);
        line_->hide();
        line_->setLayerBackgroundColor(selectedTitleColor().value_or(Qt::transparent));
    }
    return line_;
}

void SwitchButton::resizeEvent(QResizeEvent* event) {
    BaseButton::resizeEvent(event);
    lineView()->setGeometry(0, height() - 2, width(), 2);
}

void SwitchButton::looksChanged() {
    lineView()->setGeometry(0, height() - 2, width(), 2);
    lineView()->setVisible(selected());
}

}  // namespace mirel::client
