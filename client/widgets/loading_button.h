#pragma once

#include <QVariantAnimation>

#include "client/widgets/base_button.h"

namespace mirel::client {

// A button that turns into a spinner while a request runs. Styles: 0 enabled,
// 1 disabled, 2 loading (disabled, spinner turning, title blanked). Owners keep
// the normal title in both title slots: the spinner's stop restores the default
// title from the selected one.
class LoadingButton : public BaseButton {
    Q_OBJECT
  public:
    enum Style : int { Enabled = 0, Disabled = 1, Loading = 2 };

    explicit LoadingButton(QWidget* parent = nullptr);
    void setButtonStatusStyle(int style);
    int buttonStatusStyle() const { return style_; }
    bool spinning() const { return animation_.state() == QAbstractAnimation::Running; }
    QWidget* loadingImageView() const { return spinner_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void rotation();
    void stopAllAnimations();

    int style_ = Enabled;
    QWidget* spinner_ = nullptr;
    QVariantAnimation animation_;
};

}  // namespace mirel::client
