#pragma once

#include <QLabel>

#include "client/views/dialog_keys.h"
#include "client/views/image_view.h"
#include "client/widgets/base_button.h"
#include "client/widgets/base_state_button.h"
#include "client/widgets/base_view.h"
#include "client/widgets/loading_button.h"

namespace mirel::client {

// The identity-check dialog: a white panel on the dimmed full-window overlay
// with a title, a line naming the account, a hint, a next button and a
// forgot-password link. It has no field and calls nothing: the controller
// connects its buttons and shows or hides it. The warning line and its icon
// start hidden and nothing shows them.
//
// Keyboard: showing it moves the focus to its next button; Tab cycles through
// its controls, Escape clicks its close button. Main thread only.
class CheckInfoView : public BaseView {
    Q_OBJECT
  public:
    explicit CheckInfoView(QWidget* parent = nullptr);

    BaseView* checkInfoViewBg() const { return bg_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* descLabel() const { return desc_; }
    QLabel* tipsLabel() const { return tips_; }
    QLabel* warninglabel() const { return warning_; }
    ImageView* warninglabelIcon() const { return warning_icon_; }
    LoadingButton* nextBtn() const { return next_; }
    BaseButton* forgetPasswordBtn() const { return forget_; }
    BaseStateButton* closeBtn() const { return close_; }
    DialogKeys* keys() const { return keys_; }

  protected:
    // For the change-password dialog: only the panel, title, description, next
    // button and close button, framed by the subclass.
    struct Shared {};
    CheckInfoView(QWidget* parent, Shared);
    void retranslate() override;
    void showEvent(QShowEvent* event) override;

    BaseView* makePanel(const QRect& frame);
    QLabel* makeDesc(const QRect& frame, Qt::Alignment alignment);
    QLabel* makeTitle(const QRect& frame);
    LoadingButton* makeNext(const QRect& frame);
    BaseStateButton* makeClose(const QRect& frame);

    BaseView* bg_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* desc_ = nullptr;
    QLabel* tips_ = nullptr;
    QLabel* warning_ = nullptr;
    ImageView* warning_icon_ = nullptr;
    LoadingButton* next_ = nullptr;
    BaseButton* forget_ = nullptr;
    BaseStateButton* close_ = nullptr;
    DialogKeys* keys_ = nullptr;
};

}  // namespace mirel::client
