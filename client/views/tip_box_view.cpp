/*
 * Shows a white message box on a container. frameIn derives the box's frame from a line count.
 * layOut measures the tip and the optional command text, places the tip, the command, the copy
 * button and the two buttons, and calls frameIn again with the line count it needs. Both public
 * constructors delegate to the private one, which differs only in withButtons. Texts are stored as
 * keys and localized again in retranslate, which ends in layOut; setTipText, setDetailText and
 * copyDetail lay the box out again too, because new text can change how many lines it needs.
 */
#include "client/views/tip_box_view.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>

#include "client/views/home_styles.h"
#include "client/widgets/localization.h"
#include "client/widgets/ui_style.h"

namespace mirel::client {

namespace {
const QString kCopyKey = QStringLiteral("拷贝");
const QString kCopiedKey = QStringLiteral("已拷贝");
constexpr int kCopyMargin = 24;  // below the copy button
}  // namespace

// Example: in a 720 by 480 container with 2 lines and buttons, the frame is {160, 165, 400, 150}.
// Here 360 - 200 = 160, (480 - 110 - 40) / 2 = 165, and 40 + 110 = 150. Without buttons it is 130
// high at the same y.
QRect TipBoxView::frameIn(const QRect& container, qint64 lineCount, bool withButtons) {
    const int lines = static_cast<int>(20 * lineCount);
    const int height = lines + (withButtons ? 110 : 90);
    return {container.width() / 2 - 200, (container.height() - 110 - lines) / 2, 400, height};
}

TipBoxView::TipBoxView(const QRect& container, const QString& tipText, qint64 tipTextLineCount,
                       QWidget* parent)
    : TipBoxView(container, false, {}, {}, tipText, tipTextLineCount, parent) {}

TipBoxView::TipBoxView(const QRect& container, const QString& confirmButtonText,
                       const QString& cancelButtonText, const QString& tipText,
                       qint64 tipTextLineCount, QWidget* parent)
    : TipBoxView(container, true, confirmButtonText, cancelButtonText, tipText, tipTextLineCount,
                 parent) {}

TipBoxView::TipBoxView(const QRect& container, bool withButtons, QString confirm, QString cancel,
                       QString tip, qint64 lineCount, QWidget* parent)
    : BaseView(frameIn(container, lineCount, withButtons), parent),
      container_(container),
      contain_button_(withButtons),
      confirm_key_(std::move(confirm)),
      cancel_key_(std::move(cancel)),
      tip_key_(std::move(tip)),
      line_count_(lineCount),
      confirm_(new BaseButton(this)),
      close_(close_Ato_Btn()),
      cancel_(new BaseButton(this)),
      icon_(new ImageView({24, 48, 20, 20}, QStringLiteral("btn_halp_hover"), this)),
      tip_(home_style::makeLabel(this, {}, style::kLabelGray, 16, Qt::AlignLeft)),
      detail_(home_style::makeLabel(this, {}, style::kFieldText, 13, Qt::AlignLeft)),
      copy_(new BaseButton(this)),
      copy_key_(kCopyKey) {
    setLayerBackgroundColor(Qt::white);
    setLayerCornerRadius(4);
    home_style::makeGreyButton(confirm_);
    home_style::makeGreyButton(cancel_);
    close_->setGeometry(362, 17, 14, 14);
    tip_->setWordWrap(true);
    tip_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The command is set in the system's fixed-width face at 13 pixels, so its columns stay
    // aligned.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(13);
    detail_->setFont(fixed);
    detail_->setWordWrap(true);
    detail_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    detail_->hide();
    home_style::makeGreyButton(copy_);
    copy_->hide();
    // The copy button is connected once here. setDetailText only shows or hides it.
    connect(copy_, &BaseButton::clicked, this, [this] { copyDetail(); });
    // A box without buttons keeps them with an empty frame, unseen.
    if (!contain_button_) {
        // layOut places the buttons only when the box has them, so these empty frames stay as they
        // are.
        cancel_->setGeometry(0, 0, 0, 0);
        confirm_->setGeometry(0, 0, 0, 0);
        cancel_->hide();
        confirm_->hide();
    }
    layOut();
    retranslate();
}

void TipBoxView::setTipText(const QString& tipText) {
    tip_key_ = tipText;
    tip_->setText(localizedString(tip_key_));
    layOut();
}

void TipBoxView::setDetailText(const QString& text) {
    detail_text_ = text;
    detail_->setText(text);
    // With an empty text both widgets hide, and layOut skips the command branch, so the box
    // shrinks back.
    detail_->setVisible(!text.isEmpty());
    copy_->setVisible(!text.isEmpty());
    // A new command resets the button title, so it does not show as already copied.
    copy_key_ = kCopyKey;
    copy_->setDefaultTitle(localizedString(copy_key_));
    layOut();
}

void TipBoxView::copyDetail() {
    QGuiApplication::clipboard()->setText(detail_text_);
    copy_key_ = kCopiedKey;
    // The copied title can be wider. layOut recomputes the button's width and right-aligns it
    // again.
    copy_->setDefaultTitle(localizedString(copy_key_));
    layOut();
}

void TipBoxView::layOut() {
    // The tip's lines: as many as it was made for, more when the text needs them
    // (a box made for none keeps its tip out of sight).
    const QFontMetricsF tipMetrics(tip_->font());
    const qreal tipHeight =
        tipMetrics.boundingRect(QRectF(0, 0, 320, 10000), Qt::TextWordWrap, tip_->text()).height();
    const qint64 needed = std::lround(tipHeight / tipMetrics.lineSpacing());
    const qint64 tip_lines = line_count_ > 0 ? std::max<qint64>(line_count_, needed) : 0;
    // A grown tip takes the height its lines need.
    const int tip_height = tip_lines > line_count_ ? static_cast<int>(std::ceil(tipHeight))
                                                   : static_cast<int>(22 * tip_lines);
    tip_->setGeometry(52, 47, 320, tip_height);
    // Below its content the box keeps the margin of the form it was made for
    // (the buttons' row in it), a command and its copy button a smaller one; it
    // grows by 20-point lines as far as that takes.
    const int base_height = static_cast<int>(20 * line_count_) + (contain_button_ ? 110 : 90);
    // With buttons and 2 lines the base is 150. A 63-high tip makes the needed height 150 - 44 +
    // 63 = 169.
    int needed_height = base_height - static_cast<int>(22 * line_count_) + tip_height;
    if (!detail_text_.isEmpty()) {
        const QRectF needed =
            QFontMetricsF(detail_->font())
                .boundingRect(QRectF(0, 0, 320, 10000), Qt::TextWordWrap, detail_text_);
        // A grown tip ends at its last line: the command keeps a gap below it.
        const int detail_y = 47 + tip_height + (tip_lines > line_count_ ? 8 : 0);
        const int detail_height = static_cast<int>(std::ceil(needed.height()));
        detail_->setGeometry(52, detail_y, 320, detail_height);
        const QFontMetricsF buttonMetrics(style::systemFont(12));
        // The button is at least 68 wide, otherwise its title's advance at 12 points plus 24 of
        // padding. Its right edge at 372 meets the tip's right edge (52 + 320).
        const int copy_width = std::max(
            68,
            static_cast<int>(std::ceil(buttonMetrics.horizontalAdvance(copy_->defaultTitle()))) +
                24);
        copy_->setGeometry(372 - copy_width, detail_y + detail_height + 8, copy_width, 28);
        needed_height =
            copy_->geometry().bottom() + 1 + kCopyMargin +
            (contain_button_ ? base_height - static_cast<int>(20 * line_count_) - 62 : 0);
    }
    const qint64 all_lines =
        line_count_ + std::max<qint64>(0, (needed_height - base_height + 19) / 20);
    // frameIn's y depends on the line count, so a grown box is centred again and does not grow
    // only downward.
    setGeometry(frameIn(container_, all_lines, contain_button_));
    if (contain_button_) {
        // With 3 lines the buttons sit at 20 × 3 + 62 = 122. In the 170-high box they end at 154.
        const int buttons_y = static_cast<int>(20 * all_lines + 62);
        cancel_->setGeometry(108, buttons_y, 68, 32);
        confirm_->setGeometry(232, buttons_y, 68, 32);
    }
}

void TipBoxView::retranslate() {
    if (contain_button_) {
        confirm_->setDefaultTitle(localizedString(confirm_key_));
        cancel_->setDefaultTitle(localizedString(cancel_key_));
    }
    tip_->setText(localizedString(tip_key_));
    // The copy title keeps its copied state across a language switch, because copy_key_ is reused
    // here.
    copy_->setDefaultTitle(localizedString(copy_key_));
    layOut();
}

}  // namespace mirel::client
