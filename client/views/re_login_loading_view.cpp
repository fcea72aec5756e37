/*
 * Builds the reconnect overlay and then hides it until it is shown. The parts are a full-size dim
 * layer, a white rounded box, the ring image, the cancel button, the close button and the wrapping
 * message. setVisible raises the overlay above siblings made later before showing it, and ties the
 * ring's rotation to visibility: showing starts the spin and hiding stops it. retranslate refills
 * the message and the button title.
 */
#include "client/views/re_login_loading_view.h"

#include "client/views/home_styles.h"
#include "client/widgets/localization.h"

namespace mirel::client {

ReLoginLoadingView::ReLoginLoadingView(const QRect& frame, QWidget* parent)
    : BaseView(frame, parent),
      bg_(new BaseView({0, 0, 720, 480}, this)),
      label_bg_(new BaseView({160, 160, 400, 161}, this)),
      ring_(new ImageView({317, 134, 90, 90}, QStringLiteral("reLoginLoading"), this)),
      go_back_(new BaseButton({440, 273, 88, 32}, this)),
      close_(close_Ato_Btn()),
      problem_(
          home_style::makeLabel(this, {212, 212, 350, 44}, style::kLabelGray, 16, Qt::AlignLeft)) {
    bg_->setLayerBackgroundColor(style::kOverlayDim);
    label_bg_->setLayerBackgroundColor(Qt::white);
    label_bg_->setLayerCornerRadius(4);
    home_style::makeAccentButton(go_back_);
    close_->setGeometry(522, 182, 14, 14);
    problem_->setWordWrap(true);
    problem_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    retranslate();
    // The qualified call bypasses both this class's and BaseView's setVisible, so hiding the
    // freshly built view does not touch the ring's animations.
    QWidget::setVisible(false);
}

void ReLoginLoadingView::setVisible(bool visible) {
    // It covers the whole window: also the dialogs opened (or first made) after it.
    if (visible)
        raise();
    BaseView::setVisible(visible);
    if (visible) {
        rotation();
    } else {
        stopAllAnimations();
    }
}

void ReLoginLoadingView::rotation() {
    ring_->rotateAbout(kRingCentre);
}

void ReLoginLoadingView::stopAllAnimations() {
    ring_->stopAllAnimations();
}

void ReLoginLoadingView::retranslate() {
    problem_->setText(localizedString(QStringLiteral("网络连接断开正在重新登录")));
    go_back_->setDefaultTitle(localizedString(QStringLiteral("取消登录")));
}

}  // namespace mirel::client
