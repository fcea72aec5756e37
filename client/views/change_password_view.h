#pragma once

#include <QLabel>

#include "client/views/check_info_view.h"
#include "client/views/image_view.h"
#include "client/widgets/base_text_fied_view.h"

namespace mirel::client {

// The change-password dialog: the identity check's panel, title, description,
// confirm button (nextBtn) and close button, reframed, with three secure fields
// (old password, new password, confirmation; inner field tags 200, 201, 202),
// their titles and a red warning line. Typing clears the marks of what was
// edited, cuts a field to 36 characters and enables the confirm button.
//
// The passwords live in the fields only: the dialog logs nothing, and hiding it
// (any way it is closed) empties the fields and clears the marks.
//
// Keyboard: showing it moves the focus to the old-password field; Tab goes
// old -> new -> confirmation -> confirm -> close; Return in a field clicks the
// confirm button when it is enabled; Escape clicks the close button. Main
// thread only.
class ChangePasswordView : public CheckInfoView {
    Q_OBJECT
  public:
    static constexpr int kOldTag = 200;
    static constexpr int kNewTag = 201;
    static constexpr int kConfirmTag = 202;

    explicit ChangePasswordView(QWidget* parent = nullptr);

    BaseTextFiedView* oldPassWord() const { return old_; }
    BaseTextFiedView* passWord() const { return new_; }
    BaseTextFiedView* rePassWord() const { return confirm_; }
    QLabel* oldPassWordtitle() const { return old_title_; }
    QLabel* passWordtitle() const { return new_title_; }
    QLabel* rePassWordtitle() const { return confirm_title_; }
    QLabel* warningPassword() const { return warning_password_; }
    ImageView* warningPasswordIcon() const { return warning_password_icon_; }

    // The signed-in user named in the description.
    void setAccount(const QString& account);
    const QString& account() const { return account_; }
    // Shows the warning line with the text of `key`.
    void setErrorTips(const QString& key);
    // The warning key shown now (empty while the line is hidden).
    QString errorTips() const;
    // 1 resets the marks; 5, 6 and 7 mark a refused reply; any other value
    // checks the fields (empty ones, a mismatch of the two new ones).
    void setEnterPasswrodStatus(int status);
    // Empties the three fields.
    void clearFields();

  protected:
    void retranslate() override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void controlTextDidChange(int tag);
    void layoutTitles();

    BaseTextFiedView* old_;
    BaseTextFiedView* new_;
    BaseTextFiedView* confirm_;
    QLabel* old_title_;
    QLabel* new_title_;
    QLabel* confirm_title_;
    ImageView* warning_password_icon_;
    QLabel* warning_password_;
    QString account_;
    QString warning_key_;
};

}  // namespace mirel::client
