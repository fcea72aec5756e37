/*
 * Builds the password-retrieval dialog on a panel, placing its labels, close button and two
 * retrieval links. Keyboard handling goes to a DialogKeys bound to the close button, with the
 * links and the close button in its chain. setPhoneNubmer and setEmailAddress store a contact
 * value and rebuild that way's line through contactLine, masking the phone first. retranslate
 * resets the fixed texts and then replays both setters, so the stored values reappear under the
 * new language's labels.
 */
#include "client/views/retrieve_password_info_view.h"

#include "client/models/contact_masking.h"
#include "client/views/home_styles.h"
#include "client/widgets/localization.h"

namespace mirel::client {

RetrievePasswordInfoView::RetrievePasswordInfoView(QWidget* parent) : BaseView(parent) {
    // Made in this order, later ones on top.
    bg_ = home_style::makePanel(this, {120, 140, 480, 200});
    phone_label_ = home_style::makeLabel(this, {220, 240, 130, 18}, home_style::kErrorLogText, 12,
                                         Qt::AlignLeft);
    desc_ = home_style::makeLabel(this, {220, 204, 300, 20}, style::kTitleText, 14, Qt::AlignLeft);
    title_ = home_style::makeLabel(this, {144, 152, 160, 24}, style::kTitleText, 16, Qt::AlignLeft);
    email_label_ = home_style::makeLabel(this, {220, 266, 160, 18}, home_style::kErrorLogText, 12,
                                         Qt::AlignLeft);
    close_ = close_Ato_Btn();
    close_->setGeometry(562, 157, 14, 14);
    // Each link sits on the other way's row.
    phone_link_ = getPassWordBtn();
    phone_link_->setGeometry(384, 266, 150, 18);
    email_link_ = getPassWordBtn();
    email_link_->setGeometry(356, 240, 150, 18);
    keys_ = new DialogKeys(this, close_);
    keys_->setChain({email_link_, phone_link_, close_});
    retranslate();
}

BaseButton* RetrievePasswordInfoView::getPassWordBtn() {
    // Empty geometry and style 0; each caller places its link afterwards with setGeometry.
    return home_style::makeLink(this, {}, 0);
}

void RetrievePasswordInfoView::setPhoneNubmer(const QString& number) {
    phone_ = number;
    phone_label_->setText(
        contactLine(localizedString(QStringLiteral("通过手机")), maskedPhoneNumber(phone_)));
}

void RetrievePasswordInfoView::setEmailAddress(const QString& address) {
    email_ = address;
    email_label_->setText(contactLine(localizedString(QStringLiteral("通过邮箱")), email_));
}

void RetrievePasswordInfoView::retranslate() {
    title_->setText(localizedString(QStringLiteral("找回密码")));
    desc_->setText(localizedString(QStringLiteral("您可以通过已绑定的手机或邮箱找回您的密码")));
    for (BaseButton* link : {phone_link_, email_link_})
        link->setDefaultTitle(localizedString(QStringLiteral("找回密码")));
    // Replaying the setters with the stored values relabels both lines; on the constructor's call
    // both values are still empty.
    setPhoneNubmer(phone_);
    setEmailAddress(email_);
}

}  // namespace mirel::client
