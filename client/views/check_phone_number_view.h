#pragma once

#include <QLabel>

#include "client/views/dialog_keys.h"
#include "client/views/image_view.h"
#include "client/widgets/base_button.h"
#include "client/widgets/base_state_button.h"
#include "client/widgets/base_text_field.h"
#include "client/widgets/base_view.h"
#include "client/widgets/get_code_btn.h"
#include "client/widgets/international_number_btn.h"

namespace mirel::client {

// The phone-verification dialog: area-code button and phone field in one box,
// code field and get-code button in the next, a red tip line, a next button and
// a link for users who receive no code. It requests nothing and checks nothing;
// the get-code button runs its own 60-second countdown and the controller
// connects the other buttons. The fields keep their texts while it is hidden.
//
// Keyboard: showing it moves the focus to the area-code button; Tab goes area
// code -> phone -> code -> get code -> next -> no-code link -> close; Escape
// clicks the close button. Main thread only.
class CheckPhoneNumberView : public BaseView {
    Q_OBJECT
  public:
    explicit CheckPhoneNumberView(QWidget* parent = nullptr);

    BaseView* checkPhoneNumberViewBg() const { return bg_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* descLabel() const { return desc_; }
    QLabel* checkTipsLabel() const { return tips_; }
    ImageView* checkTipsLabelIcon() const { return tips_icon_; }
    ImageView* phoneNumberFieldBgImage() const { return phone_bg_; }
    ImageView* codeFieldBgImage() const { return code_bg_; }
    BaseTextField* phoneNumberField() const { return phone_; }
    BaseTextField* codeField() const { return code_; }
    InternationalNumberBtn* areaBtn() const { return area_; }
    GetCodeBtn* getCodeBtn() const { return get_code_; }
    BaseButton* nextBtn() const { return next_; }
    BaseButton* ungetCodeBtn() const { return unget_code_; }
    BaseStateButton* closeBtn() const { return close_; }
    DialogKeys* keys() const { return keys_; }

  protected:
    void retranslate() override;

  private:
    BaseView* bg_;
    QLabel* title_;
    BaseStateButton* close_;
    QLabel* desc_;
    ImageView* phone_bg_;
    BaseTextField* phone_;
    ImageView* code_bg_;
    BaseTextField* code_;
    GetCodeBtn* get_code_;
    ImageView* tips_icon_;
    QLabel* tips_;
    BaseButton* next_;
    BaseButton* unget_code_;
    InternationalNumberBtn* area_;
    DialogKeys* keys_;
};

}  // namespace mirel::client
