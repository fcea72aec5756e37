#include "client/views/check_info_view.h"

#include "client/views/home_styles.h"
#include "client/widgets/localization.h"

namespace mirel::client {

namespace {
// The identity check names a sample account, as the phone dialog does.
const QString kDescKey = QStringLiteral("您正在为账号user01更换绑定手机");
}  // namespace

CheckInfoView::CheckInfoView(QWidget* parent) : BaseView(parent) {
    // Made in this order, later ones on top.
    bg_ = makePanel({120, 83, 480, 314});
    tips_ = home_style::makeLabel(this, {220, 193, 200, 18}, home_style::kErrorLogText, 12,
                                  Qt::AlignLeft);
    desc_ = makeDesc({220, 157, 300, 20}, Qt::AlignLeft);
    title_ = makeTitle({144, 105, 160, 24});
    next_ = makeNext({220, 275, 280, 32});
    // Wider than the link's text needs in Chinese, about the same centre, so the
    // English text fits too.
    forget_ = home_style::makeLink(this, {400, 311, 122, 18}, 1);
    close_ = makeClose({562, 110, 14, 14});
    warning_icon_ = new ImageView({220, 257, 14, 14}, QStringLiteral("Warning"), this);
    warning_icon_->hide();
    warning_ = home_style::makeLabel(this, {248, 255, 157, 18}, home_style::kWarningRed, 12,
                                     Qt::AlignHCenter);
    warning_->hide();
    keys_ = new DialogKeys(this, close_);
    keys_->setChain({next_, forget_, close_});
    retranslate();
}

CheckInfoView::CheckInfoView(QWidget* parent, Shared) : BaseView(parent) {}

BaseView* CheckInfoView::makePanel(const QRect& frame) {
    return home_style::makePanel(this, frame);
}

QLabel* CheckInfoView::makeDesc(const QRect& frame, Qt::Alignment alignment) {
    return home_style::makeLabel(this, frame, style::kTitleText, 14, alignment);
}

QLabel* CheckInfoView::makeTitle(const QRect& frame) {
    return home_style::makeLabel(this, frame, style::kTitleText, 16, Qt::AlignLeft);
}

LoadingButton* CheckInfoView::makeNext(const QRect& frame) {
    auto* next = new LoadingButton(this);
    next->setGeometry(frame);
    home_style::makeAccentButton(next);
    return next;
}

BaseStateButton* CheckInfoView::makeClose(const QRect& frame) {
    BaseStateButton* close = close_Ato_Btn();
    close->setGeometry(frame);
    return close;
}

void CheckInfoView::retranslate() {
    title_->setText(localizedString(QStringLiteral("验证身份")));
    desc_->setText(localizedString(kDescKey));
    tips_->setText(localizedString(QStringLiteral("请输入登录密码验证您的身份")));
    warning_->setText(localizedString(QStringLiteral("账号或密码错误，请重新输入")));
    const QString next = localizedString(QStringLiteral("下一步"));
    next_->setDefaultTitle(next);
    next_->setSelectedTitle(next);
    forget_->setDefaultTitle(localizedString(QStringLiteral("忘记登录密码？")));
}

void CheckInfoView::showEvent(QShowEvent* event) {
    BaseView::showEvent(event);
    // Nothing here ever waits: the next button is usable whenever the dialog shows.
    next_->setButtonStatusStyle(LoadingButton::Enabled);
}

}  // namespace mirel::client
