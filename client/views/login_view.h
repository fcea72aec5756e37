#pragma once

#include <QLabel>
#include <QListWidget>
#include <QPoint>
#include <optional>

#include "client/widgets/base_button.h"
#include "client/widgets/base_state_button.h"
#include "client/widgets/base_text_fied_view.h"
#include "client/widgets/base_view.h"
#include "client/widgets/check_box.h"
#include "client/widgets/check_info_message_view.h"
#include "client/widgets/custom_text_field.h"
#include "client/widgets/loading_button.h"
#include "client/widgets/push_login_view.h"
#include "client/widgets/versions_tips_view.h"

namespace mirel::client {

// Content of the login window, 320 by 500: product image, the three input
// fields with their labels, the option boxes, the agreement link, the login
// button, the language button and list, the close button, the version line,
// the warning line and the popups. It holds no logic: the login controller
// connects every control and pushes warnings and field highlights in through
// setWarningStr and setEnterErrorStatus.
//
// The window is frameless; dragging the view's background moves it.
class LoginView : public BaseView {
    Q_OBJECT
  public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 500;

    explicit LoginView(QWidget* parent = nullptr);

    // 1 alone clears the highlight of all three fields; otherwise bit 2 marks the
    // account field, 4 the password field, 8 the instance-identifier field, and
    // fields whose bit is not set keep their look.
    void setEnterErrorStatus(int mask);
    // Shows the warning icon and the localised text of `key`, centred as a pair;
    // a `detail` (a number, not a key) follows it after a blank.
    void setWarningStr(const QString& key, const QString& detail = {});
    void hideWarning();
    const QString& warningStr() const { return warning_; }

    BaseStateButton* closeBtn() const { return close_; }
    BaseStateButton* languageSelectBtn() const { return language_button_; }
    QLabel* productIcon() const { return product_icon_; }
    QLabel* warninglabel() const { return warning_label_; }
    QLabel* warningIcon() const { return warning_icon_; }
    CustomTextField* companyAccountlabel() const { return account_label_; }
    CustomTextField* passwordlabel() const { return password_label_; }
    CustomTextField* companyCodelabel() const { return company_code_label_; }
    BaseTextFiedView* accountTextView() const { return account_; }
    BaseTextFiedView* passwordTextView() const { return password_; }
    BaseTextFiedView* companyCodeTextView() const { return company_code_; }
    BaseButton* forgetPasswordBtn() const { return forget_password_; }
    LoadingButton* loginBtn() const { return login_; }
    QLabel* languageSelectBgview() const { return language_background_; }
    QListWidget* tableView() const { return language_list_; }
    VersionsTipsView* versionsTipsView() const { return versions_tips_; }
    CheckBox* rememberPasswordCheckBox() const { return remember_password_; }
    CheckBox* autoLoginCheckBox() const { return auto_login_; }
    CheckBox* agreementCheckBox() const { return agreement_; }
    QLabel* version() const { return version_; }
    PushLoginView* pushLoginView() const { return push_login_; }
    BaseButton* readAgreementBtn() const { return read_agreement_; }
    CheckInfoMessageView* checkInfoMessageView() const { return check_info_; }

    // Fills the language list with the localised texts of `keys` (rows 20 high).
    void setLanguageRows(const QStringList& keys);

  protected:
    void retranslate() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QString warning_;
    QString warning_detail_;
    QStringList language_keys_;
    std::optional<QPoint> drag_offset_;

    BaseStateButton* close_;
    BaseStateButton* language_button_;
    QLabel* product_icon_;
    QLabel* warning_label_;
    QLabel* warning_icon_;
    CustomTextField* account_label_;
    CustomTextField* password_label_;
    CustomTextField* company_code_label_;
    BaseTextFiedView* account_;
    BaseTextFiedView* password_;
    BaseButton* forget_password_;
    LoadingButton* login_;
    QLabel* language_background_;
    QListWidget* language_list_;
    VersionsTipsView* versions_tips_;
    CheckBox* remember_password_;
    CheckBox* auto_login_;
    CheckBox* agreement_;
    BaseTextFiedView* company_code_;
    QLabel* version_;
    PushLoginView* push_login_;
    BaseButton* read_agreement_;
    CheckInfoMessageView* check_info_;
};

}  // namespace mirel::client
