/*
 * Builds the login window's content: the close and language buttons, the product image, a hidden
 * warning line and the account, password and company-code fields with their labels. It also builds
 * the two option boxes, the login button, the agreement box and link, the version line and three
 * hidden popups, all at fixed frames. retranslate re-applies the localised texts, the language
 * rows and any warning on show, and clears the field marks. setEnterErrorStatus marks fields by
 * bit mask, and setWarningStr centres the icon-and-text pair, growing upwards when the text wraps.
 * The mouse handlers drag the whole window by its background.
 */
#include "client/views/login_view.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <cmath>

#include "client/views/home_styles.h"
#include "client/widgets/focus_ring.h"
#include "client/widgets/image_library.h"
#include "client/widgets/localization.h"
#include "client/widgets/ui_style.h"
#include "client/widgets/widget_factory.h"

namespace mirel::client {
namespace {

// The warning line: one line 18 high ending at y 55; a text wider than
// kWarningTextWidth wraps, which keeps the centred pair inside the view.
constexpr int kWarningLineHeight = 18;
// The line runs from y 37 to y 55; a wrapped text keeps this bottom edge and grows upwards.
constexpr int kWarningLineBottom = 37 + kWarningLineHeight;
// At exactly this width the pair fits: the label starts 14 px in, the icon sits in those 14 px,
// and the label's right edge meets the view's right edge.
constexpr qreal kWarningTextWidth = LoginView::kWidth - 58;

// A label that cannot be selected, with a transparent background so the panel colour shows
// through.
QLabel* makeLine(QWidget* parent, const QRect& frame, const QColor& color) {
    auto* label = new QLabel(parent);
    label->setGeometry(frame);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(style::systemFont(12));
    QPalette colors = label->palette();
    colors.setColor(QPalette::WindowText, color);
    label->setPalette(colors);
    return label;
}

BaseStateButton* makeImageButton(QWidget* parent, const QRect& frame, const QString& normal,
                                 const QString& hover, const QString& pressed) {
    auto* button = new BaseStateButton(parent);
    button->setGeometry(frame);
    button->setActive(true);
    button->setButtonImageForNormal(normal, hover, pressed, QString());
    return button;
}

// Popups start hidden, with 4 px rounded corners and a 1 px border.
void stylePopup(BaseView* popup) {
    popup->hide();
    popup->setLayerCornerRadius(4);
    popup->setLayerBorder(1, style::kPopupBorder);
}

}  // namespace

LoginView::LoginView(QWidget* parent) : BaseView(QRect(0, 0, kWidth, kHeight), parent) {
    setLayerBackgroundColor(style::kPanelGray);

    close_ = makeImageButton(this, QRect(16, 12, 12, 12), "btn_close_normal", "btn_close_hover",
                             "btn_close_pressed");
    language_button_ =
        makeImageButton(this, QRect(287, 8, 17, 18), "language", "language", "language");

    product_icon_ = new QLabel(this);
    product_icon_->setGeometry(120, 66, 80, 80);
    product_icon_->setPixmap(drawnImage("productIcon"));
    product_icon_->setScaledContents(true);

    // The warning label and its icon stay hidden until setWarningStr places and shows them.
    warning_label_ = makeLine(this, QRect(0, 37, 320, 18), style::rgb(230, 42, 35));
    warning_label_->hide();
    warning_icon_ = new QLabel(this);
    warning_icon_->setGeometry(75, 38, 14, 14);
    warning_icon_->setPixmap(drawnImage("Warning"));
    warning_icon_->hide();

    account_label_ = new CustomTextField(QRect(20, 164, 300, 18), QStringLiteral("企业账号"), this);
    password_label_ = new CustomTextField(QRect(20, 230, 300, 18), QStringLiteral("密码"), this);
    company_code_label_ =
        new CustomTextField(QRect(20, 296, 300, 18), QStringLiteral("企业码"), this);

    account_ =
        home_style::makeField(this, QStringLiteral("请输入用户名"), QPoint(20, 187), false, 100);
    password_ =
        home_style::makeField(this, QStringLiteral("请输入密码"), QPoint(20, 253), true, 101);

    forget_password_ = home_style::makeLink(this, QRect(85, 450, 150, 18), 1);

    login_ = new LoadingButton(this);
    login_->setGeometry(20, 409, 280, 32);
    login_->setIsHandCursor(true);
    login_->setDefaultTitleColor(Qt::white);
    login_->setDefaultFont(style::systemFont(12));
    login_->setSelectedFont(style::systemFont(12));
    login_->setDefaultBackgroundColor(style::kAccent);
    login_->setSelectedBackgroundColor(style::kAccentPressed);
    login_->setRectCorners(BaseButton::kAllCorners);
    login_->setRadius(4);
    login_->setTextAlignment(1);

    language_background_ = new QLabel(this);
    language_background_->setGeometry(210, 32, 92, 63);
    language_background_->setPixmap(drawnImage("languageSelect_Bg"));
    language_background_->setScaledContents(true);
    language_background_->hide();
    language_list_ = new QListWidget(language_background_);
    // The list starts with no height; setLanguageRows sizes it to 20 px per row.
    language_list_->setGeometry(0, 10, language_background_->width(), 0);
    language_list_->setFrameShape(QFrame::NoFrame);
    // Keyboard users choose a row with the arrows and Return while the list is open.
    language_list_->setFocusPolicy(Qt::StrongFocus);
    language_list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    language_list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The chosen row in the accent colour; the window's focus ring around the
    // whole drop-down is the only focus cue (no dotted row frame of its own).
    language_list_->setStyleSheet(
        QStringLiteral("QListWidget { background: transparent; outline: none; }"
                       "QListWidget::item { color: %1; border: none; }"
                       "QListWidget::item:selected, QListWidget::item:hover {"
                       " background: %2; color: white; }")
            .arg(style::kFieldText.name(), style::kAccent.name()));
    setFocusRingFrame(language_list_, language_background_);
    language_list_->setObjectName(QStringLiteral("语言选择"));

    versions_tips_ = new VersionsTipsView(this);
    versions_tips_->move(30, 175);
    stylePopup(versions_tips_);

    remember_password_ = new CheckBox(QRect(20, 366, 140, 16), QStringLiteral("记住密码"), this);
    auto_login_ = new CheckBox(QRect(160, 366, 140, 16), QStringLiteral("自动登录"), this);
    // The agreement box has no label of its own; the read_agreement_ link beside it carries the
    // text.
    agreement_ = new CheckBox(QRect(20, 450, 300, 16), QString(), this);

    company_code_ = home_style::makeField(this, QStringLiteral("请输入Mirel实例ID"),
                                          QPoint(20, 319), false, 102);

    version_ = makeLine(this, QRect(0, 470, 320, 30), style::rgb(136, 136, 136));

    push_login_ = new PushLoginView(this);
    push_login_->move(30, 175);
    stylePopup(push_login_);

    // The link stands for the agreement box's label, the same gap after the box.
    read_agreement_ = home_style::makeLink(
        this, QRect(36 + CheckBox::kLabelGap, 450, 300 - CheckBox::kLabelGap, 14), 0);

    // The message overlay covers 720 by 480 with the dimmed overlay colour and stays hidden until
    // shown.
    check_info_ = new CheckInfoMessageView(this);
    check_info_->setGeometry(0, 0, 720, 480);
    check_info_->setLayerBackgroundColor(style::kOverlayDim);
    check_info_->hide();

    // Tab walks the form top to bottom, left to right; the window's own
    // buttons come last.
    const QList<QWidget*> tabOrder{account_->textField(),
                                   password_->textField(),
                                   company_code_->textField(),
                                   remember_password_->button(),
                                   auto_login_->button(),
                                   login_,
                                   agreement_->button(),
                                   read_agreement_,
                                   language_button_,
                                   language_list_,
                                   close_};
    // Chains each widget to the next one, so the eleven entries give ten links.
    for (qsizetype i = 1; i < tabOrder.size(); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // Popups stay above the fields and boxes they overlap.
    versions_tips_->raise();
    push_login_->raise();
    // Each raise puts the widget on top, so check_info_ ends above push_login_, which ends above
    // versions_tips_.
    check_info_->raise();

    retranslate();
}

void LoginView::retranslate() {
    const QString login = localizedString(QStringLiteral("登录"));
    login_->setSelectedTitle(login);
    // While the button is spinning, its default title is left alone.
    if (!login_->spinning())
        login_->setDefaultTitle(login);
    forget_password_->setDefaultTitle(localizedString(QStringLiteral("忘记密码")));
    read_agreement_->setDefaultTitle(localizedString(QStringLiteral("请阅读并同意隐私协议")));
    version_->setText(QStringLiteral("v%1").arg(QCoreApplication::applicationVersion()));
    // Rebuilding the rows from the stored keys puts them in the new language.
    setLanguageRows(language_keys_);
    // hideWarning empties the key, so a hidden warning does not reappear here.
    if (!warning_.isEmpty())
        setWarningStr(warning_, warning_detail_);
    // A language switch starts the form afresh: no field stays marked.
    setEnterErrorStatus(1);
}

void LoginView::setLanguageRows(const QStringList& keys) {
    language_keys_ = keys;
    language_list_->clear();
    for (const QString& key : keys) {
        // Each row is 20 px high and as wide as the background; with three keys the list becomes
        // 60 px high.
        auto* row = new QListWidgetItem(localizedString(key), language_list_);
        row->setTextAlignment(Qt::AlignCenter);
        row->setSizeHint(QSize(language_background_->width(), 20));
    }
    language_list_->resize(language_background_->width(), 20 * static_cast<int>(keys.size()));
}

// Only the exact value 1 clears the marks; any other mask only adds marks, with bit 2 for the
// account, bit 4 for the password and bit 8 for the company code. For example, 6 marks the account
// and the password, and 3 marks just the account.
void LoginView::setEnterErrorStatus(int mask) {
    if (mask == 1) {
        account_->setIshighlighted(false);
        password_->setIshighlighted(false);
        company_code_->setIshighlighted(false);
        // The button is greyed only while the form is marked wrong; with the marks
        // gone nothing would say why it stays grey.
        if (login_->buttonStatusStyle() == LoadingButton::Disabled)
            login_->setButtonStatusStyle(LoadingButton::Enabled);
        return;
    }
    if (mask & 2)
        account_->setIshighlighted(true);
    if (mask & 4)
        password_->setIshighlighted(true);
    if (mask & 8)
        company_code_->setIshighlighted(true);
}

void LoginView::setWarningStr(const QString& key, const QString& detail) {
    warning_ = key;
    warning_detail_ = detail;
    warning_icon_->show();
    warning_label_->show();
    const QString shown =
        detail.isEmpty() ? localizedString(key) : localizedString(key) + ' ' + detail;
    warning_label_->setText(shown);
    const QFont font = warning_label_->font();
    // width starts as the single-line width of the text; when the text wraps it is replaced by the
    // wrapped block's width.
    qreal width = getLabelWidthFromString(shown, font);
    qreal height = kWarningLineHeight;
    // The pair is centred across the view; a text too wide for that keeps the
    // same centring on two lines rather than pushing the icon out of the view.
    const bool wraps = width > kWarningTextWidth;
    warning_label_->setWordWrap(wraps);
    if (wraps) {
        const QRectF lines = QFontMetricsF(font).boundingRect(
            QRectF(0, 0, kWarningTextWidth, 1000), Qt::AlignHCenter | Qt::TextWordWrap, shown);
        width = lines.width();
        height = std::ceil(lines.height());
    }
    // The label is 30 px wider than the text and is shifted 14 px right of centre to leave room
    // for the icon. For example, text 100 wide gives a 130-wide label whose left 14 px gap holds
    // the icon.
    const int x = static_cast<int>((kWidth - width - 30) / 2 + 14);
    // A wrapped line grows upwards: the product image lies just below.
    const int y = kWarningLineBottom - static_cast<int>(height);
    warning_label_->setGeometry(x, y, static_cast<int>(width + 30), static_cast<int>(height));
    // The icon sits just left of the label, 1 px below its top.
    warning_icon_->setGeometry(x - 14, y + 1, 14, 14);
}

void LoginView::hideWarning() {
    warning_.clear();
    warning_detail_.clear();
    warning_icon_->hide();
    warning_label_->hide();
}

void LoginView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // The window has no title bar: the background is the handle that moves it.
    if (event->button() == Qt::LeftButton)
        drag_offset_ = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
}

void LoginView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    // The window moves only after a left press on this view has stored an offset.
    if (drag_offset_ && (event->buttons() & Qt::LeftButton))
        window()->move(event->globalPosition().toPoint() - *drag_offset_);
}

void LoginView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Clearing the offset stops a later move without a press from dragging the window.
    drag_offset_.reset();
}

}  // namespace mirel::client
