#pragma once

#include <QLabel>

#include "client/widgets/base_button.h"
#include "client/widgets/base_view.h"

namespace mirel::client {

// The account page of the settings dialog (432 by 254): the signed-in user
// name, the password mask with its change link, and the company-code row. The
// phone row, "其他信息" and the company row are built hidden. The controller
// fills `username` and wires the links. Main thread only.
class SetUpAccountView : public BaseView {
    Q_OBJECT
  public:
    // Eleven asterisks: the page never shows the password.
    static inline const QString kPasswordMask = QStringLiteral("***********");

    explicit SetUpAccountView(QWidget* parent = nullptr);

    QLabel* base_title() const { return base_title_; }
    QLabel* username_title() const { return username_title_; }
    QLabel* username() const { return username_; }
    QLabel* phone() const { return phone_; }
    QLabel* phone_title() const { return phone_title_; }
    QLabel* password_title() const { return password_title_; }
    QLabel* password() const { return password_; }
    QLabel* email_title() const { return email_title_; }
    QLabel* email() const { return email_; }
    QLabel* otehr_title() const { return other_title_; }
    BaseButton* changePasswordBtn() const { return change_password_; }
    BaseButton* checkPhoneBtn() const { return check_phone_; }
    QLabel* company_title() const { return company_title_; }
    QLabel* company() const { return company_; }

    // Shows the signed-in user name; a name longer than its row is shortened in
    // the middle and shown whole as the tip.
    void setUserName(const QString& name);
    // Shows the instance ID the user signed in with, on the instance-ID row.
    void setInstanceId(const QString& id);

    // A new link button each call (#005AA5, pressed #0070CC, 12 points, centred).
    BaseButton* autobtn();

  protected:
    void retranslate() override;

  private:
    QLabel* label(const QColor& color);
    void showAccount();

    QString user_name_;
    QString instance_id_;

    QLabel* base_title_;
    QLabel* username_title_;
    QLabel* username_;
    QLabel* phone_;
    QLabel* phone_title_;
    QLabel* password_title_;
    QLabel* password_;
    QLabel* email_title_;
    QLabel* email_;
    QLabel* other_title_;
    BaseButton* change_password_;
    BaseButton* check_phone_;
    QLabel* company_title_;
    QLabel* company_;
};

}  // namespace mirel::client
