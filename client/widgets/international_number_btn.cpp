/*
 * Builds the drop-down button from two child labels that let mouse events pass through to the
 * button. The arrow image follows the selection in looksChanged, and both the key path and the
 * mouse path flip the selection before BaseButton handles the event.
 */
#include "client/widgets/international_number_btn.h"

#include <QMouseEvent>

#include "client/widgets/image_library.h"

namespace mirel::client {

InternationalNumberBtn::InternationalNumberBtn(QWidget* parent) : BaseButton(parent) {
    number_ = new QLabel(QStringLiteral("+86"), this);
    number_->setGeometry(7, 8, 30, 18);
    number_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    number_->setAttribute(Qt::WA_TransparentForMouseEvents);
    arrow_ = new QLabel(this);
    // This first arrow position is provisional; resizeEvent places both labels again once the
    // button has its real size.
    arrow_->setGeometry(width() - 28, 12, 12, 8);
    arrow_->setPixmap(drawnImage("Arrow-down"));
    arrow_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void InternationalNumberBtn::resizeEvent(QResizeEvent* event) {
    BaseButton::resizeEvent(event);
    // For a 100 by 34 button the arrow sits at (76, 13), and the value label spans x 12 to 76 at y
    // 10.
    arrow_->setGeometry(width() - 24, (height() - 8) / 2, 12, 8);
    number_->setGeometry(12, (height() - 18) / 2 + 2, width() - 36, 18);
}

void InternationalNumberBtn::looksChanged() {
    arrow_->setPixmap(drawnImage(selected() ? "Arrow-up" : "Arrow-down"));
}

void InternationalNumberBtn::keyboardClick() {
    // A disabled button neither flips its selection nor passes the key on to the base class.
    if (disabled())
        return;
    setSelected(!selected());
    BaseButton::keyboardClick();
}

void InternationalNumberBtn::mouseReleaseEvent(QMouseEvent* event) {
    // The selection flips before the base class handles the release, just as keyboardClick flips
    // it before the base key handling.
    setSelected(!selected());
    BaseButton::mouseReleaseEvent(event);
}

}  // namespace mirel::client
