/*
 * Builds the three fixed-size help pages from labels placed at absolute positions. Two local
 * helpers make picture labels and top-aligned text labels. Each page's retranslate sets its texts
 * from localization keys. The feedback page also re-measures its caption there and places the
 * caption and its icon from that measurement. Pictures arrive through the setters; a null picture
 * hides what depends on it, and the feedback setter ends with retranslate so the caption layout
 * follows.
 */
#include "client/views/halp_pages.h"

#include <cmath>

#include "client/views/home_styles.h"
#include "client/widgets/image_library.h"
#include "client/widgets/localization.h"

namespace mirel::client {

namespace {
const QColor kMutedText = style::rgb(136, 136, 136);  // #888888
const QString kQRcodeDescKey = QStringLiteral("Quobi扫码进群，专业解惑");

// A label that stretches its pixmap to fill the given frame, because its contents are scaled, over
// a clear background.
QLabel* picture(QWidget* parent, const QRect& frame) {
    auto* view = new QLabel(parent);
    view->setGeometry(frame);
    view->setScaledContents(true);
    view->setAttribute(Qt::WA_TranslucentBackground);
    return view;
}

QLabel* text(QWidget* parent, const QRect& frame, const QColor& color, int size,
             Qt::Alignment alignment) {
    QLabel* label = home_style::makeLabel(parent, frame, color, size, alignment);
    // makeLabel adds vertical centring, but this call replaces the whole alignment, so the text
    // keeps the horizontal part it was given and sits at the top of its frame.
    label->setAlignment(alignment | Qt::AlignTop);
    return label;
}
}  // namespace

// --- feedback ------------------------------------------------------------------

FeedbackView::FeedbackView(QWidget* parent) : BaseView(parent) {
    resize(432, 254);
    code_ = picture(this, {162, 28, 110, 110});
    icon_ = picture(this, {0, 169, 24, 24});
    icon_->setPixmap(drawnImage(QStringLiteral("halp_QRcodeDesc")));
    desc_ = text(this, {0, 174, 432, 110}, style::kFieldText, 12, Qt::AlignHCenter);
    desc_->setWordWrap(true);
    // Starting with a null picture hides the code, the icon and the caption until a picture is
    // pushed, and runs retranslate once.
    setQRcodeImage({});
}

void FeedbackView::setQRcodeImage(const QPixmap& image) {
    code_->setPixmap(image);
    // The caption asks to scan the picture: it goes with it.
    for (QWidget* part :
         {static_cast<QWidget*>(code_), static_cast<QWidget*>(icon_), static_cast<QWidget*>(desc_)})
        part->setVisible(!image.isNull());
    // The caption is re-measured and placed even while it is hidden, so it is already right when a
    // later picture shows it.
    retranslate();
}

void FeedbackView::retranslate() {
    desc_->setText(localizedString(kQRcodeDescKey));
    // d is the caption's measured width, rounded up; for d = 200 the icon goes to x = (432 - 200)
    // / 2 - 20 = 96 and the caption to x = 116 with width 250.
    const int d = int(std::ceil(getLabelWidthFromString(desc_->text(), desc_->font())));
    icon_->setGeometry((432 - d) / 2 - 20, 169, 24, 24);
    // Two lines at most.
    const int lines =
        std::min(2, desc_->heightForWidth(d + 50) / desc_->fontMetrics().lineSpacing());
    // The height is 20 per line and never under 20: 0 or 1 lines give 20, 2 lines give 40.
    desc_->setGeometry((432 - d) / 2, 174, d + 50, std::max(20, lines * 20));
}

// --- about -----------------------------------------------------------------------

AboutGetway::AboutGetway(QWidget* parent) : BaseView(parent) {
    resize(432, 254);
    icon_ = picture(this, {186, 19, 60, 60});
    introduction_ = text(this, {0, 87, 432, 110}, style::kFieldText, 14, Qt::AlignHCenter);
    version_ = text(this, {0, 143, 432, 432}, kMutedText, 12, Qt::AlignHCenter);
    check_ = home_style::makeLink(this, {150, 174, 132, 18}, 1);
    check_->hide();
    // The picture stays hidden until the controller supplies one; the update link is hidden as
    // well.
    setProductImage({});
    retranslate();
}

void AboutGetway::setProductImage(const QPixmap& image) {
    icon_->setPixmap(image);
    icon_->setVisible(!image.isNull());
}

void AboutGetway::setShortVersion(const QString& version) {
    short_version_ = version;
    retranslate();
}

void AboutGetway::retranslate() {
    introduction_->setText(localizedString(QStringLiteral("Mirel")));
    // The version line is the labelled-value template filled with the localized label and the
    // stored short version, so a new version only shows once retranslate runs.
    version_->setText(localizedString(kLabelledValueKey)
                          .arg(localizedString(QStringLiteral("当前版本")), short_version_));
    check_->setDefaultTitle(localizedString(QStringLiteral("检查更新")));
}

// --- common problems ---------------------------------------------------------------

CommonProblemView::CommonProblemView(QWidget* parent) : BaseView(parent) {
    resize(432, 254);
    // Stacking follows the order of making, the last on top.
    net_title_ = text(this, {0, 138, 3000, 18}, style::kTitleText, 12, Qt::AlignLeft);
    system_title_ = text(this, {0, 10, 200, 18}, style::kFieldText, 12, Qt::AlignLeft);
    // This answer's text carries its own line break; only the first answer, made below, wraps by
    // width.
    about_net_label_ = text(this, {20, 190, 3000, 54}, style::kLabelGray, 12, Qt::AlignLeft);
    about_net_ = text(this, {0, 164, 300, 18}, style::kTitleText, 12, Qt::AlignLeft);
    about_system_ = text(this, {0, 36, 200, 18}, style::kTitleText, 12, Qt::AlignLeft);
    about_system_label_ = text(this, {24, 62, 300, 54}, style::kLabelGray, 12, Qt::AlignLeft);
    about_system_label_->setWordWrap(true);
    retranslate();
}

void CommonProblemView::retranslate() {
    system_title_->setText(localizedString(QStringLiteral("关于系统")));
    about_system_->setText(localizedString(QStringLiteral("1. Tavolen支持哪些系统")));
    about_system_label_->setText(localizedString(QStringLiteral("Android, iOS, macOS。")));
    net_title_->setText(localizedString(QStringLiteral("关于功能")));
    about_net_->setText(localizedString(QStringLiteral("2. Tavolen目前的功能")));
    about_net_label_->setText(localizedString(QStringLiteral(
        "具备自动选择就近接入点上云、修改密码、软件升级、\n日志自动上报、探测网络时延等功能。")));
}

}  // namespace mirel::client
