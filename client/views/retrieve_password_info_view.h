#pragma once

#include <QLabel>

#include "client/views/dialog_keys.h"
#include "client/widgets/base_button.h"
#include "client/widgets/base_state_button.h"
#include "client/widgets/base_view.h"

namespace mirel::client {

// The password-retrieval dialog: a title, a description and the two ways back
// to a password (by phone, by e-mail), each with a link. A way's line reads its
// label alone while no contact value is set, else the label, a blank and the
// value; the phone number shows masked. The links have no action; the
// controller connects the close button.
//
// Keyboard: Tab cycles through the links and the close button; Escape clicks
// the close button. Main thread only.
class RetrievePasswordInfoView : public BaseView {
    Q_OBJECT
  public:
    explicit RetrievePasswordInfoView(QWidget* parent = nullptr);

    BaseView* RetrievePasswordInfoViewBg() const { return bg_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* descLabel() const { return desc_; }
    QLabel* phoneLabel() const { return phone_label_; }
    QLabel* emailLabel() const { return email_label_; }
    BaseButton* getPassword_phone_Btn() const { return phone_link_; }
    BaseButton* getPassword_email_Btn() const { return email_link_; }
    BaseStateButton* closeBtn() const { return close_; }
    DialogKeys* keys() const { return keys_; }

    void setPhoneNubmer(const QString& number);
    const QString& phoneNubmer() const { return phone_; }
    void setEmailAddress(const QString& address);
    const QString& emailAddress() const { return email_; }

    // A new retrieval link each call.
    BaseButton* getPassWordBtn();

  protected:
    void retranslate() override;

  private:
    BaseView* bg_;
    QLabel* phone_label_;
    QLabel* desc_;
    QLabel* title_;
    QLabel* email_label_;
    BaseStateButton* close_;
    BaseButton* phone_link_;
    BaseButton* email_link_;
    DialogKeys* keys_;
    QString phone_;
    QString email_;
};

}  // namespace mirel::client
