#pragma once

#include "client/widgets/base_state_button.h"
#include "client/widgets/base_view.h"

namespace mirel::client {

// The strip across the top of the main window, 720 by 40: the close and
// minimise buttons on the left; the tunnel-quality, help, settings and account
// buttons on the right. The main view gives it its background and bottom line;
// the controller connects the buttons. Main thread only.
class HomeTitleBarView : public BaseView {
    Q_OBJECT
  public:
    explicit HomeTitleBarView(QWidget* parent = nullptr);

    BaseStateButton* closeBtn() const { return close_; }
    BaseStateButton* minBtn() const { return min_; }
    // Its picture follows the connection status and the tunnel quality.
    BaseStateButton* wifiBtn() const { return wifi_; }
    BaseStateButton* problemBtn() const { return problem_; }
    BaseStateButton* setUpBtn() const { return set_up_; }
    BaseStateButton* personalAvatarBtn() const { return avatar_; }

  protected:
    // Dragging the bar moves the frameless window.
    void mousePressEvent(QMouseEvent* event) override;

  private:
    BaseStateButton* close_;
    BaseStateButton* min_;
    BaseStateButton* wifi_;
    BaseStateButton* problem_;
    BaseStateButton* set_up_;
    BaseStateButton* avatar_;
};

}  // namespace mirel::client
