/*
 * Builds a fixed-size field composite: a scaled background label fills the view, and a plain or
 * secure text field sits inside it. The error look only swaps the background image, and the
 * placeholder is looked up again from its key on each retranslate.
 */
#include "client/widgets/base_text_fied_view.h"

#include "client/widgets/focus_ring.h"
#include "client/widgets/image_library.h"
#include "client/widgets/localization.h"

namespace mirel::client {

BaseTextFiedView::BaseTextFiedView(const QString& placeholderKey, const QPoint& origin, bool secure,
                                   QWidget* parent)
    : BaseView(QRect(origin, QSize(280, 32)), parent), placeholder_key_(placeholderKey) {
    border_ = new QLabel(this);
    border_->setGeometry(0, 0, width(), height());
    border_->setPixmap(drawnImage("rectangleBg"));
    border_->setScaledContents(true);
    field_ = secure ? new BaseSecureTextField(this) : new BaseTextField(this);
    // With the 280 by 32 frame, the field lands at (8, 9) and is 264 by 16.
    field_->setGeometry(8, 9, width() - 16, height() - 16);
    field_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The focus cue surrounds the whole field frame, not the text inside it.
    setFocusRingFrame(field_, this);
    retranslate();
}

void BaseTextFiedView::setIshighlighted(bool highlighted) {
    highlighted_ = highlighted;
    border_->setPixmap(drawnImage(highlighted ? "rectangleBg_error" : "rectangleBg"));
}

void BaseTextFiedView::retranslate() {
    field_->setPlaceholderText(localizedString(placeholder_key_));
}

}  // namespace mirel::client
