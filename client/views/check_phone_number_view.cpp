/*
 * Lays out the phone-verification dialog with fixed geometry: each input box is an image behind a
 * field, with a button filling one end of it, and retranslate sets every text. The dialog keeps no
 * state of its own; its parts are handed out through accessors for the controller to wire.
 */
#include "client/views/check_phone_number_view.h"

#include "client/views/home_styles.h"
#include "client/widgets/localization.h"

namespace mirel::client {

namespace {

// A plain text field, left-aligned and vertically centred, at a fixed frame; its placeholder comes
// from retranslate.
BaseTextField* makeField(QWidget* parent, const QRect& frame) {
    auto* field = new BaseTextField(parent);
    field->setGeometry(frame);
    field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return field;
}
}  // namespace

CheckPhoneNumberView::CheckPhoneNumberView(QWidget* parent) : BaseView(parent) {
    // Made in this order, later ones on top.
    bg_ = home_style::makePanel(this, {120, 72, 480, 336});
    title_ = home_style::makeLabel(this, {144, 84, 160, 24}, style::kTitleText, 16, Qt::AlignLeft);
    close_ = close_Ato_Btn();
    close_->setGeometry(562, 89, 14, 14);
    desc_ = home_style::makeLabel(this, {220, 136, 286, 20}, style::kTitleText, 14, Qt::AlignLeft);
    phone_bg_ = new ImageView({220, 172, 280, 32}, QStringLiteral("rectangleBg"), this);
    // The phone field starts at x 290, where the 70-pixel area-code button (220 + 70) ends.
    phone_ = makeField(this, {290, 179, 200, 18});
    code_bg_ = new ImageView({220, 220, 280, 32}, QStringLiteral("rectangleBg"), this);
    code_ = makeField(this, {228, 227, 90, 18});
    get_code_ = new GetCodeBtn(this);
    // The get-code button fills the right end of the code box: 390 + 110 = 500, the box's right
    // edge, so only its right-hand corners are named.
    get_code_->setGeometry(390, 220, 110, 32);
    home_style::makeAccentButton(get_code_);
    get_code_->setRectCorners(BaseButton::BottomRight | BaseButton::TopRight);
    // Unlike the identity check, the tip line and its icon are not hidden here.
    tips_icon_ = new ImageView({220, 258, 14, 14}, QStringLiteral("Warning"), this);
    tips_ = home_style::makeLabel(this, {237, 256, 120, 18}, home_style::kWarningRed, 12,
                                  Qt::AlignHCenter);
    next_ = new BaseButton({220, 298, 280, 32}, this);
    home_style::makeAccentButton(next_);
    unget_code_ = home_style::makeLink(this, {416, 334, 100, 18}, 1);
    // Made after the phone box, so it is drawn over the box's left end.
    area_ = new InternationalNumberBtn(this);
    area_->setGeometry(220, 172, 70, 32);
    home_style::makeAccentButton(area_);
    // The button's titles are a blank space; the code it shows is the internationalNumber label,
    // styled below.
    area_->setDefaultTitle(QString(" "));
    area_->setSelectedTitle(QString(" "));
    area_->setRectCorners(BaseButton::BottomLeft | BaseButton::TopLeft);
    home_style::setTextColor(area_->internationalNumber(), Qt::white);
    area_->internationalNumber()->setFont(style::systemFont(12));
    keys_ = new DialogKeys(this, close_);
    keys_->setChain({area_, phone_, code_, get_code_, next_, unget_code_, close_});
    keys_->setDefaultButton(next_);
    retranslate();
}

void CheckPhoneNumberView::retranslate() {
    phone_->setPlaceholderText(localizedString(QStringLiteral("请输入您的手机号")));
    code_->setPlaceholderText(localizedString(QStringLiteral("请输入验证码")));
    // The get-code button titles itself: a running countdown keeps its seconds.
    const QString next = localizedString(QStringLiteral("下一步"));
    next_->setDefaultTitle(next);
    next_->setSelectedTitle(next);
    tips_->setText(localizedString(QStringLiteral("验证码错误")));
    unget_code_->setDefaultTitle(localizedString(QStringLiteral("收起不到验证码?")));
    desc_->setText(localizedString(QStringLiteral("您正在为账号user01验证手机号")));
    title_->setText(localizedString(QStringLiteral("验证手机号")));
}

}  // namespace mirel::client
