#pragma once

#include <QLabel>

#include "client/views/image_view.h"
#include "client/widgets/base_button.h"
#include "client/widgets/base_state_button.h"
#include "client/widgets/base_view.h"

namespace mirel::client {

// The overlay over the whole main window while the program signs in again after
// the controller connection broke: a dimmed background, a white box with a
// spinning ring, the message, a cancel button and a close button (the
// controller makes both sign out). Being a BaseView it takes every click that
// lands on it, so nothing under it reacts.
//
// Showing it starts the ring spinning; hiding it stops the ring. Main thread only.
class ReLoginLoadingView : public BaseView {
    Q_OBJECT
  public:
    // Where the ring turns, in the overlay's coordinates: left of the message's
    // first line, inside the white box.
    static constexpr QPointF kRingCentre{194, 223};

    ReLoginLoadingView(const QRect& frame, QWidget* parent);

    void setVisible(bool visible) override;

    void rotation();
    void stopAllAnimations();

    BaseView* bgView() const { return bg_; }
    BaseView* labelBgView() const { return label_bg_; }
    ImageView* link_ringView() const { return ring_; }
    BaseButton* goBackBtn() const { return go_back_; }
    BaseStateButton* closeBnt() const { return close_; }
    QLabel* problem_label() const { return problem_; }

  protected:
    void retranslate() override;

  private:
    BaseView* bg_;
    BaseView* label_bg_;
    ImageView* ring_;
    BaseButton* go_back_;
    BaseStateButton* close_;
    QLabel* problem_;
};

}  // namespace mirel::client
