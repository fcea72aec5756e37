/*
 * Builds the change-password dialog on the identity check's frame through the protected Shared
 * constructor, which makes nothing itself. Only the panel, title, description, confirm and close
 * button come from the base, and the tips line, forgot link and base warning line stay null. Edits
 * in the three fields report their tag to controlTextDidChange, which clears marks, trims the text
 * and enables the confirm button. setEnterPasswrodStatus asks passwordFieldMarks which fields to
 * mark and which warning to show. retranslate keeps the warning key so a language change re-reads
 * it, and it reruns layoutTitles after every title text change.
 */
#include "client/views/change_password_view.h"

#include "client/models/change_password_rules.h"
#include "client/views/home_styles.h"
#include "client/widgets/localization.h"

namespace mirel::client {

ChangePasswordView::ChangePasswordView(QWidget* parent) : CheckInfoView(parent, Shared{}) {
    // Made in this order, later ones on top.
    bg_ = makePanel({120, 70, 480, 340});
    desc_ = makeDesc({120, 134, 480, 20}, Qt::AlignHCenter);
    title_ = makeTitle({144, 82, 480, 24});
    next_ = makeNext({220, 332, 280, 32});
    close_ = makeClose({562, 87, 14, 14});
    // Titles start at x 0 with width 0; layoutTitles, run from retranslate, gives them their real
    // frame once their text is known.
    auto title = [this](int y) {
        QLabel* label = autotitle();
        label->setFont(style::systemFont(12));
        home_style::setTextColor(label, style::kLabelGray);
        label->setGeometry(0, y, 0, 18);
        return label;
    };
    old_title_ = title(177);
    old_ = home_style::makeField(this, QStringLiteral("输入旧密码"), {220, 170}, true, kOldTag);
    new_title_ = title(225);
    new_ = home_style::makeField(this, QStringLiteral("请输入新密码，6-32个字符组成"), {220, 218},
                                 true, kNewTag);
    confirm_title_ = title(273);
    confirm_ = home_style::makeField(this, QStringLiteral("再次输入新密码"), {220, 266}, true,
                                     kConfirmTag);
    warning_password_icon_ = new ImageView({220, 304, 14, 14}, QStringLiteral("Warning"), this);
    warning_password_icon_->hide();
    warning_password_ = home_style::makeLabel(this, {238, 304, 200, 18}, home_style::kWarningRed,
                                              12, Qt::AlignLeft);
    warning_password_->hide();
    // The tag is read back from each inner field's "tag" property, so one handler serves all three
    // fields and knows which one was edited.
    for (BaseTextFiedView* field : {old_, new_, confirm_}) {
        const int tag = field->textField()->property("tag").toInt();
        connect(field->textField(), &QLineEdit::textEdited, this,
                [this, tag] { controlTextDidChange(tag); });
    }
    keys_ = new DialogKeys(this, close_);
    keys_->setChain({old_->textField(), new_->textField(), confirm_->textField(), next_, close_});
    keys_->setDefaultButton(next_);
    retranslate();
}

void ChangePasswordView::layoutTitles() {
    // All three titles share one width, so they line up on the left and end
    // where the fields begin: that of the longest text in the language shown.
    qreal widest = 0;
    for (QLabel* label : {old_title_, new_title_, confirm_title_})
        widest = qMax(widest, getLabelWidthFromString(label->text(), label->font()));
    // Example: a widest text of 57.3 pixels gives w 58, so each title sits at x 152 with width 68
    // and ends at 220, the left edge of the fields.
    const int w = qCeil(widest);
    for (QLabel* label : {old_title_, new_title_, confirm_title_})
        label->setGeometry(210 - w, label->y(), w + 10, 18);
}

void ChangePasswordView::retranslate() {
    title_->setText(localizedString(QStringLiteral("修改密码")));
    // One key with the account in it: the word order differs between languages.
    desc_->setText(localizedString(QStringLiteral("您正在为账号 %1 修改密码")).arg(account_));
    const QString confirm = localizedString(QStringLiteral("确定"));
    next_->setDefaultTitle(confirm);
    next_->setSelectedTitle(confirm);
    old_title_->setText(localizedString(QStringLiteral("旧密码")));
    new_title_->setText(localizedString(QStringLiteral("新密码")));
    confirm_title_->setText(localizedString(QStringLiteral("确认新密码")));
    layoutTitles();
    // A warning shown in the previous language is re-read from its stored key; with no key the
    // line keeps its text.
    if (!warning_key_.isEmpty())
        warning_password_->setText(localizedString(warning_key_));
}

void ChangePasswordView::showEvent(QShowEvent* event) {
    // Not the identity check's: the confirm button keeps the style its flow gave it.
    BaseView::showEvent(event);
}

void ChangePasswordView::hideEvent(QHideEvent* event) {
    BaseView::hideEvent(event);
    // Closed by any way (not only hidden with its window): nothing typed stays.
    if (isHidden()) {
        clearFields();
        setEnterPasswrodStatus(kPasswordStatusReset);
    }
}

void ChangePasswordView::setAccount(const QString& account) {
    // An unchanged account skips a full retranslate and title relayout.
    if (account == account_)
        return;
    account_ = account;
    retranslate();
}

void ChangePasswordView::setErrorTips(const QString& key) {
    // The key, not the text, is kept so retranslate and errorTips can use it later.
    warning_key_ = key;
    warning_password_->setText(localizedString(key));
    warning_password_->show();
    warning_password_icon_->show();
}

QString ChangePasswordView::errorTips() const {
    return warning_password_->isHidden() ? QString() : warning_key_;
}

void ChangePasswordView::setEnterPasswrodStatus(int status) {
    const PasswordFieldMarks marks =
        passwordFieldMarks(status, old_->textField()->text(), new_->textField()->text(),
                           confirm_->textField()->text());
    old_->setIshighlighted(marks.oldMarked);
    new_->setIshighlighted(marks.newMarked);
    confirm_->setIshighlighted(marks.confirmMarked);
    // An empty key from passwordFieldMarks means nothing to warn about: the stored key is dropped
    // too, so errorTips and retranslate see no warning.
    if (marks.warningKey.isEmpty()) {
        warning_key_.clear();
        warning_password_->hide();
        warning_password_icon_->hide();
    } else {
        setErrorTips(marks.warningKey);
    }
}

void ChangePasswordView::clearFields() {
    for (BaseTextFiedView* field : {old_, confirm_, new_}) field->textField()->clear();
}

void ChangePasswordView::controlTextDidChange(int tag) {
    BaseTextFiedView* edited = tag == kOldTag ? old_ : tag == kNewTag ? new_ : confirm_;
    // Editing the old password clears only its own mark and leaves any warning shown; editing
    // either new field clears both new marks and the warning, since a mismatch involves both.
    if (tag == kOldTag) {
        old_->setIshighlighted(false);
    } else {
        confirm_->setIshighlighted(false);
        new_->setIshighlighted(false);
        if (!warning_password_->isHidden()) {
            warning_key_.clear();
            warning_password_->hide();
            warning_password_icon_->hide();
        }
    }
    QLineEdit* field = edited->textField();
    // setText does not emit textEdited, so trimming here does not call this handler again.
    if (field->text().size() > kPasswordFieldLimit)
        field->setText(cutPasswordText(field->text()));
    // Any edit makes the confirm button usable again, whatever style it had before.
    next_->setButtonStatusStyle(LoadingButton::Enabled);
}

}  // namespace mirel::client
