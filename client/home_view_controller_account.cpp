// HomeViewController: the account dialogs (identity check, password change,
// phone verification, password retrieval) and the password change through the
// agent. The passwords go from the fields to the agent and nowhere else: no
// log line or console line carries them.
#include <QDebug>

#include "client/home_view_controller.h"
#include "client/models/change_password_rules.h"
#include "client/models/login_model.h"
#include "client/models/preference_model.h"

namespace mirel::client {

namespace {
// The agent's refusal when nobody is signed in ("User is not online").
constexpr int kNotSignedIn = 157;

// Flips `dialog`; one that opens comes above the dialogs opened before it.
void toggleDialog(QWidget* dialog) {
    dialog->setVisible(dialog->isHidden());
    if (!dialog->isHidden())
        dialog->raise();
}
}  // namespace

void HomeViewController::wireAccountDialogs() {
    HomeView* view = mainView();
    if (!view)
        return;
    CheckInfoView* check = view->checkInfoView();
    connect(check->closeBtn(), &BaseStateButton::clicked, this, [this] { displaycheckInfoView(); });
    connect(check->forgetPasswordBtn(), &BaseButton::clicked, this,
            [this] { displayretrievePasswordInfoView(); });
    connect(check->nextBtn(), &BaseButton::clicked, this,
            [this] { displaycheckPhoneNumberView(); });

    ChangePasswordView* change = view->changePasswordView();
    connect(change->closeBtn(), &BaseStateButton::clicked, this,
            [this] { displaychangePasswordView(); });
    connect(change->nextBtn(), &BaseButton::clicked, this, [this] { changePassword(); });

    // The get-code button runs its own countdown and reaches nobody.
    CheckPhoneNumberView* phone = view->checkPhoneNumberView();
    connect(phone->closeBtn(), &BaseStateButton::clicked, this,
            [this] { displaycheckPhoneNumberView(); });
    for (BaseButton* button : {phone->nextBtn(), phone->ungetCodeBtn()})
        connect(button, &BaseButton::clicked, this, [this] { displaycheckPhoneNumberView(); });

    connect(view->retrievePasswordInfoView()->closeBtn(), &BaseStateButton::clicked, this,
            [this] { displayretrievePasswordInfoView(); });

    CheckInfoMessageView* popup = view->checkInfoMessageView();
    connect(popup->closeBtn(), &BaseStateButton::clicked, this,
            [this] { displaycheckInfoMessageView(); });
    connect(popup->goBackBtn(), &BaseButton::clicked, this, [this] {
        if (passwordChanged_)
            accountLogOut();
        else
            displaycheckInfoMessageView();
    });
}

void HomeViewController::displaycheckInfoView() {
    toggleDialog(mainView()->checkInfoView());
}

void HomeViewController::displaychangePasswordView() {
    ChangePasswordView* dialog = mainView()->changePasswordView();
    dialog->setAccount(userInfoModel_.userName);
    toggleDialog(dialog);
    dialog->clearFields();
    dialog->setEnterPasswrodStatus(kPasswordStatusReset);
}

void HomeViewController::displaycheckInfoMessageView() {
    toggleDialog(mainView()->checkInfoMessageView());
}

void HomeViewController::displaycheckPhoneNumberView() {
    toggleDialog(mainView()->checkPhoneNumberView());
}

void HomeViewController::displayretrievePasswordInfoView() {
    toggleDialog(mainView()->retrievePasswordInfoView());
    // The login window must not meet a session that is still signed in with a
    // tunnel up: sign out first; the sign-out ends in the login window. One
    // already waiting for the tunnel to stop is not started again.
    if (state_.flags().logoutAfterStop)
        return;
    log_.info("找回密码 退出登录");
    accountLogOut();
}

bool HomeViewController::displayWarningEnterCompanyAccount(const QString& account,
                                                           const QString& password,
                                                           const QString& companyCode) {
    const std::optional<int> value = passwordCheckValue(account, password, companyCode);
    if (!value)
        return false;
    ChangePasswordView* dialog = mainView()->changePasswordView();
    dialog->setEnterPasswrodStatus(*value);
    dialog->nextBtn()->setButtonStatusStyle(LoadingButton::Disabled);
    return true;
}

void HomeViewController::changePassword() {
    ChangePasswordView* dialog = mainView()->changePasswordView();
    const QString oldPassword = dialog->oldPassWord()->textField()->text();
    const QString newPassword = dialog->passWord()->textField()->text();
    const QString confirmation = dialog->rePassWord()->textField()->text();
    if (displayWarningEnterCompanyAccount(preferences_.account(), newPassword, confirmation))
        return;
    dialog->nextBtn()->setButtonStatusStyle(LoadingButton::Loading);
    log_.info("进入修改密码");
    forgetRequestedPassword();
    requestedPassword_ = newPassword;
    if (!agent_.AsyncModifyPassword(oldPassword.toStdString(), newPassword.toStdString())) {
        forgetRequestedPassword();
        // No reply will come: end the wait as a failed change does.
        qWarning().noquote() << "Password change: the agent took no request";
        log_.error("修改密码失败 请求未发出");
        const PasswordReplyStep step = passwordReplyStep(-1);
        dialog->nextBtn()->setButtonStatusStyle(step.buttonStyle);
        dialog->setEnterPasswrodStatus(step.status);
    }
}

void HomeViewController::handleModifyPassword(const QString& json) {
    qDebug().noquote() << "MirelModifyPassword =" << masked(json);
    const std::optional<LoginModel> model = LoginModel::fromJson(json);
    const int code = model ? static_cast<int>(model->Code) : 0;
    if (code == 0) {
        // No usable code: the wait ends as for any failure.
        qWarning().noquote() << "Password change: a reply without a usable code";
        log_.error("修改密码失败 回复无效");
    }
    const PasswordReplyStep step = passwordReplyStep(code);
    if (!step.logLine.isEmpty())
        log_.debug(step.logLine.toStdString());
    if (step.succeeded)
        keepChangedPassword();
    forgetRequestedPassword();
    HomeView* view = mainView();
    if (!view)
        return;
    ChangePasswordView* dialog = view->changePasswordView();
    dialog->nextBtn()->setButtonStatusStyle(step.buttonStyle);
    if (code == kNotSignedIn) {
        // No retry can work: the agent has nobody signed in.
        dialog->hide();
        dialog->clearFields();
        dialog->setEnterPasswrodStatus(kPasswordStatusReset);
        sessionEnded();
        return;
    }
    if (step.succeeded)
        ModifyPasswordSuccess();
    else
        dialog->setEnterPasswrodStatus(step.status);
}

void HomeViewController::ModifyPasswordSuccess() {
    log_.info("修改密码成功");
    HomeView* view = mainView();
    // Closed, not flipped: a dialog the user closed before the reply stays closed.
    ChangePasswordView* dialog = view->changePasswordView();
    dialog->hide();
    dialog->clearFields();
    dialog->setEnterPasswrodStatus(kPasswordStatusReset);
    CheckInfoMessageView* popup = view->checkInfoMessageView();
    popup->setTipsInformation(0);
    popup->show();
    popup->raise();
    // The login window must not sign in by itself with the old password.
    preferences_.setAutomaticLogin(QStringLiteral("NO"));
    passwordChanged_ = true;
}

void HomeViewController::keepChangedPassword() {
    if (requestedPassword_.isEmpty() || credentials_.isEmpty())
        return;
    // A sign-in again with the old password would be refused and end the session.
    credentials_.replacePassword(requestedPassword_);
    if (preferences_.rememberPassword() != QStringLiteral("YES"))
        return;
    const QString error =
        secrets_.write(preferences_.passwordService(),
                       QString::fromStdString(credentials_.account()), requestedPassword_);
    if (!error.isEmpty()) {
        qWarning().noquote() << "Password change: the new password could not be remembered:"
                             << error;
        log_.error("修改密码后记住新密码失败: " + error.toStdString());
    }
}

void HomeViewController::forgetRequestedPassword() {
    requestedPassword_.fill(QChar(u'\0'));
    requestedPassword_.clear();
}

}  // namespace mirel::client
