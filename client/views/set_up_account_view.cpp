/*
 * Builds the account settings page from absolutely placed labels and two links, with the phone,
 * other-information and company rows hidden at the start. retranslate sets every text and then
 * recomputes the whole layout from the measured widths of those texts, so positions always follow
 * the current language. showAccount redraws the user name and the instance ID elided to their
 * labels' widths. It runs after each setter and at the end of every layout pass, so the elision
 * matches the latest geometry.
 */
#include "client/views/set_up_account_view.h"

#include <algorithm>
#include <cmath>

#include "client/views/home_styles.h"
#include "client/widgets/localization.h"

namespace mirel::client {

SetUpAccountView::SetUpAccountView(QWidget* parent) : BaseView(parent) {
    resize(432, 254);
    const QColor plain = palette().color(QPalette::WindowText);
    // Stacking follows the order of making, the last on top.
    base_title_ = label(style::kTitleText);
    username_title_ = label(style::kLabelGray);
    username_ = label(style::kFieldText);
    phone_ = label(style::kFieldText);
    phone_title_ = label(style::kLabelGray);
    password_title_ = label(style::kLabelGray);
    password_ = label(style::kLabelGray);
    email_title_ = label(style::kLabelGray);
    email_ = label(style::kFieldText);
    other_title_ = label(plain);
    change_password_ = autobtn();
    check_phone_ = autobtn();
    company_title_ = label(plain);
    company_ = label(plain);
    // These are only hidden; retranslate still sets their texts and geometry, so showing one later
    // needs no extra layout step.
    for (QWidget* hidden : std::initializer_list<QWidget*>{other_title_, company_title_, company_,
                                                           phone_, check_phone_, phone_title_})
        hidden->hide();
    retranslate();
}

QLabel* SetUpAccountView::label(const QColor& color) {
    return home_style::makeTitle(this, color);
}

BaseButton* SetUpAccountView::autobtn() {
    // Fixed placeholder geometry and style 1; retranslate moves each link to its real place.
    return home_style::makeLink(this, {244, 367, 70, 18}, 1);
}

void SetUpAccountView::setUserName(const QString& name) {
    user_name_ = name;
    showAccount();
}

void SetUpAccountView::setInstanceId(const QString& id) {
    instance_id_ = id;
    showAccount();
}

void SetUpAccountView::showAccount() {
    // Elision uses the label's current width; before retranslate has placed the labels that width
    // is not final, so retranslate calls showAccount again at its end.
    username_->setText(
        username_->fontMetrics().elidedText(user_name_, Qt::ElideMiddle, username_->width()));
    username_->setToolTip(user_name_);
    email_->setText(
        email_->fontMetrics().elidedText(instance_id_, Qt::ElideMiddle, email_->width()));
    email_->setToolTip(instance_id_);
}

void SetUpAccountView::retranslate() {
    base_title_->setText(localizedString(QStringLiteral("基本信息")));
    username_title_->setText(localizedString(QStringLiteral("用户名:")));
    password_title_->setText(localizedString(QStringLiteral("密码:")));
    password_->setText(kPasswordMask);
    change_password_->setDefaultTitle(localizedString(QStringLiteral("修改")));
    email_title_->setText(QStringLiteral("%1:").arg(localizedString(QStringLiteral("企业码"))));
    phone_title_->setText(localizedString(QStringLiteral("手机号:")));
    phone_->setText(localizedString(QStringLiteral("您还未验证手机号，是否验证")));
    check_phone_->setDefaultTitle(localizedString(QStringLiteral("验证")));
    other_title_->setText(localizedString(QStringLiteral("其他信息")));
    company_title_->setText(localizedString(QStringLiteral("公司名:")));
    company_->setText(QStringLiteral("xxxxxxxxxx"));

    // Every row of one pass uses the same widths, taken after the texts are set.
    const QFont& font = username_title_->font();
    auto width = [&font](const QString& text) {
        return int(std::ceil(getLabelWidthFromString(text, font)));
    };
    // The title column fits its longest title (in Chinese, the company-code one).
    int t = width(email_title_->text());
    for (QLabel* title : {username_title_, password_title_}) t = std::max(t, width(title->text()));
    // s and p size the password mask and the phone prompt, so the links after them follow the
    // text. With t = 60 and s = 70, the change link starts at 60 + 70 + 30 = 160.
    const int s = width(password_->text());
    const int p = width(phone_->text());
    base_title_->setGeometry(0, 10, 200, 18);
    username_title_->setGeometry(0, 36, t + 10, 18);
    username_->setGeometry(t + 10, 36, 200, 18);
    password_title_->setGeometry(0, 62, t + 10, 18);
    password_->setGeometry(t + 10, 62, s, 18);
    // The link is 50 wide, or as wide as a longer title needs ("Change").
    const QFont link_font = change_password_->defaultFont().value_or(font);
    const int link_width = std::max(
        50,
        int(std::ceil(getLabelWidthFromString(change_password_->defaultTitle(), link_font))) + 8);
    change_password_->setGeometry(t + s + 30, 62, link_width, 18);
    email_title_->setGeometry(0, 88, t + 10, 18);
    email_->setGeometry(t + 10, 88, 200, 18);
    phone_title_->setGeometry(0, 114, t + 10, 18);
    phone_->setGeometry(t + 10, 114, p + 20, 18);
    check_phone_->setGeometry(t + p + 30, 114, 50, 18);
    other_title_->setGeometry(0, 138, 300, 18);
    company_title_->setGeometry(0, 164, t + 10, 18);
    company_->setGeometry(t + 10, 164, 300, 18);
    showAccount();
}

}  // namespace mirel::client
