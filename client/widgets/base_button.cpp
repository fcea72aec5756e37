/*
 * Draws a push button on a BaseView. Each setter stores a look property through store, which
 * reports whether the value changed, and only a change asks for a repaint. paintEvent uses the
 * selected variant of the title, font, colour, background and image while the button is pressed or
 * selected, and the default variant otherwise. It fills the background with square or rounded
 * corners and draws the title with an optional underline or strike-out; a double line is drawn by
 * hand. Mouse release and the activation keys both end in clicked. A hover on a button with
 * hand_cursor_ set shows the pressed look. titleRect measures the title for both painting and
 * focusRingRect.
 */
#include "client/widgets/base_button.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <limits>

#include "client/widgets/ui_style.h"

namespace mirel::client {
namespace {

template <typename T>
bool store(T& slot, const T& value) {
    if (slot == value)
        return false;
    slot = value;
    return true;
}

}  // namespace

BaseButton::BaseButton(QWidget* parent) : BaseView(parent) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
}

BaseButton::BaseButton(const QRect& frame, QWidget* parent) : BaseView(frame, parent) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
}

void BaseButton::requestRedraw() {
    // A detached, disabled button has nothing to show.
    looksChanged();
    if (!parentWidget() && disabled_)
        return;
    // Only requests that pass the guard are counted and reach update().
    ++redraw_requests_;
    update();
}

void BaseButton::setMouseDown(bool down) {
    if (store(mouse_down_, down))
        requestRedraw();
}
void BaseButton::setSelected(bool selected) {
    if (store(selected_, selected))
        requestRedraw();
}
void BaseButton::setDisabled(bool disabled) {
    if (store(disabled_, disabled))
        requestRedraw();
}
void BaseButton::setRectCorners(int corners) {
    if (store(corners_, corners))
        requestRedraw();
}
void BaseButton::setRadius(qreal radius) {
    if (store(radius_, radius))
        requestRedraw();
}
void BaseButton::setTextAlignment(int alignment) {
    if (store(alignment_, alignment))
        requestRedraw();
}
void BaseButton::setTextUnderLineStyle(int lineStyle) {
    if (store(line_style_, lineStyle))
        requestRedraw();
}
void BaseButton::setDefaultTitle(const QString& title) {
    // An empty title differs from none (which draws the placeholder).
    if (default_title_ == title && default_title_.isNull() == title.isNull())
        return;
    default_title_ = title;
    requestRedraw();
}
void BaseButton::setSelectedTitle(const QString& title) {
    if (store(selected_title_, title))
        requestRedraw();
}
void BaseButton::setDefaultTitleColor(const QColor& color) {
    if (store(default_title_color_, std::optional<QColor>(color)))
        requestRedraw();
}
void BaseButton::setSelectedTitleColor(const QColor& color) {
    if (store(selected_title_color_, std::optional<QColor>(color)))
        requestRedraw();
}
void BaseButton::setDefaultFont(const QFont& font) {
    if (store(default_font_, std::optional<QFont>(font)))
        requestRedraw();
}
void BaseButton::setSelectedFont(const QFont& font) {
    if (store(selected_font_, std::optional<QFont>(font)))
        requestRedraw();
}
void BaseButton::setDefaultBackgroundImage(const QPixmap& image) {
    // QPixmap has no ==, so the cache key decides. A pixmap sharing the same data counts as
    // unchanged.
    if (default_image_.cacheKey() == image.cacheKey())
        return;
    default_image_ = image;
    requestRedraw();
}
void BaseButton::setSelectedBackgroundImage(const QPixmap& image) {
    if (selected_image_.cacheKey() == image.cacheKey())
        return;
    selected_image_ = image;
    requestRedraw();
}
void BaseButton::setDefaultBackgroundColor(const QColor& color) {
    if (store(default_background_, std::optional<QColor>(color)))
        requestRedraw();
}
void BaseButton::setSelectedBackgroundColor(const QColor& color) {
    if (store(selected_background_, std::optional<QColor>(color)))
        requestRedraw();
}

// corners is a bit mask. 0 gives a plain rectangle and kAllCorners a uniformly rounded one.
// Otherwise the outline is traced clockwise, and only the corners whose bit is set get the radius.
// For example, TopLeft | TopRight with radius 4 rounds the top and leaves the bottom square.
QPainterPath BaseButton::cornerPath(const QRectF& box, int corners, qreal radius) {
    QPainterPath path;
    if (corners == 0) {
        path.addRect(box);
        return path;
    }
    if (corners == kAllCorners) {
        path.addRoundedRect(box, radius, radius);
        return path;
    }
    auto r = [&](int bit) { return (corners & bit) ? radius : 0.0; };
    const qreal tl = r(TopLeft), tr = r(TopRight), bl = r(BottomLeft), br = r(BottomRight);
    const qreal x = box.x(), y = box.y(), w = box.width(), h = box.height();
    path.moveTo(x + tl, y);
    path.lineTo(x + w - tr, y);
    if (tr > 0)
        path.arcTo(QRectF(x + w - 2 * tr, y, 2 * tr, 2 * tr), 90, -90);
    path.lineTo(x + w, y + h - br);
    if (br > 0)
        path.arcTo(QRectF(x + w - 2 * br, y + h - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(x + bl, y + h);
    if (bl > 0)
        path.arcTo(QRectF(x, y + h - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(x, y + tl);
    if (tl > 0)
        path.arcTo(QRectF(x, y, 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

void BaseButton::paintEvent(QPaintEvent*) {
    // Hovering a button with the hand cursor sets mouse_down_ too, so the hover shows the selected
    // look.
    const bool selectedLook = mouse_down_ || selected_;
    auto pick = [&](const auto& chosen, const auto& fallback) {
        // A selected variant is used only when it was set. Otherwise the default variant applies,
        // even while selected.
        return selectedLook && chosen ? chosen : fallback;
    };
    // An empty selected title falls back to the default title.
    QString title = selectedLook && !selected_title_.isEmpty() ? selected_title_ : default_title_;
    const std::optional<QFont> font = pick(selected_font_, default_font_);
    std::optional<QColor> titleColor = pick(selected_title_color_, default_title_color_);
    std::optional<QColor> background = pick(selected_background_, default_background_);
    const QPixmap& image =
        selectedLook && !selected_image_.isNull() ? selected_image_ : default_image_;

    // Only a button never given a title shows the placeholder; an empty title
    // draws nothing.
    if (title.isNull())
        title = QStringLiteral("按钮");
    const QFont titleFont = font.value_or(style::systemFont(17));
    QColor textColor = titleColor.value_or(Qt::black);
    QBrush fill = background ? QBrush(*background) : QBrush(Qt::transparent);
    if (!image.isNull())
        fill = QBrush(image);  // the image wins over any colour
    if (disabled_) {
        // A disabled button with both background colours set turns grey with white text. Otherwise
        // only its text turns grey and its fill stays.
        if (selected_background_ && default_background_) {
            fill = QBrush(style::kDisabled);
            textColor = Qt::white;
        } else {
            textColor = style::kDisabled;
        }
    }

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    if (corners_ == 0) {
        // A clear background shows what lies behind the button (a child widget
        // cannot punch a hole into its parent the way a layer can).
        painter.fillRect(box, fill);
    } else {
        painter.fillPath(cornerPath(box, corners_, radius_), fill);
    }

    const QFontMetricsF metrics(titleFont);
    const QRectF titleBox = titleRect(titleFont, title);
    const qreal tw = titleBox.width();
    const qreal x = titleBox.x(), y = titleBox.y();
    QFont drawFont = titleFont;
    // Styles 1 and 2 underline and 3 and 4 strike out. Qt draws the first line of each.
    drawFont.setUnderline(line_style_ == 1 || line_style_ == 2);
    drawFont.setStrikeOut(line_style_ == 3 || line_style_ == 4);
    painter.setFont(drawFont);
    painter.setPen(textColor);
    painter.drawText(titleBox, Qt::TextWordWrap, title);
    if (line_style_ == 2 || line_style_ == 4) {
        // Qt has no double line style: the second line is drawn by hand.
        const qreal offset =
            line_style_ == 2 ? metrics.underlinePos() + 2 : metrics.strikeOutPos() + 2;
        // The second line is 2 points below Qt's line. For strike-out: with ascent 12 and
        // strikeOutPos 4, Qt's line is at 8 and this one at 12 - 6 + 4 = 10. It spans the title
        // box's width at the first line's baseline.
        const qreal lineY =
            line_style_ == 2 ? y + metrics.ascent() + offset : y + metrics.ascent() - offset + 4;
        painter.drawLine(QPointF(x, lineY), QPointF(x + tw, lineY));
    }
}

QRectF BaseButton::titleRect(const QFont& font, const QString& title) const {
    const QRectF measured = QFontMetricsF(font).boundingRect(
        QRectF(0, 0, width(), std::numeric_limits<int>::max()), Qt::TextWordWrap, title);
    const qreal tw = measured.width(), th = measured.height();
    const qreal y = (height() - th) / 2;
    // alignment_ 0 is left, 1 is centred and any other value is right. For example, a 30-wide
    // title in an 80-wide button gets x 25 when centred. A title taller than the button gets a
    // negative y.
    const qreal x = alignment_ == 0 ? 0 : alignment_ == 1 ? (width() - tw) / 2 : width() - tw;
    return QRectF(x, y, tw, th);
}

QRect BaseButton::focusRingRect() const {
    // With a background colour or image the whole button is ringed. Otherwise only its default
    // title's box is ringed, clipped to the button, whatever the button's selected state.
    if (default_background_ || !default_image_.isNull())
        return rect();
    const QString title = default_title_.isNull() ? QStringLiteral("按钮") : default_title_;
    return titleRect(default_font_.value_or(style::systemFont(17)), title)
        .toAlignedRect()
        .intersected(rect());
}

void BaseButton::keyboardClick() {
    if (!disabled_)
        emit clicked(this);
}

void BaseButton::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Select:
            event->accept();
            // An auto-repeated key is accepted but ignored, so holding Space clicks once.
            if (!event->isAutoRepeat())
                keyboardClick();
            return;
        default:
            BaseView::keyPressEvent(event);
    }
}

void BaseButton::enterEvent(QEnterEvent* event) {
    BaseView::enterEvent(event);
    if (!hand_cursor_ || disabled_)
        return;
    // No pressed look or hand cursor appears when the button lacks the hand cursor or is disabled.
    setMouseDown(true);
    setCursor(Qt::PointingHandCursor);
}

void BaseButton::leaveEvent(QEvent* event) {
    BaseView::leaveEvent(event);
    if (!hand_cursor_ || disabled_)
        return;
    setMouseDown(false);
    setCursor(Qt::ArrowCursor);
}

void BaseButton::mousePressEvent(QMouseEvent* event) {
    // The press is accepted, so it is not passed to the parent.
    event->accept();
    if (rect().contains(event->position().toPoint()))
        setMouseDown(true);
}

void BaseButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // A click needs a press that began on this button. A release outside the button clears the
    // pressed look without clicking.
    if (disabled_ || !mouse_down_)
        return;
    setMouseDown(false);
    update();
    if (rect().contains(event->position().toPoint()))
        emit clicked(this);
}

}  // namespace mirel::client
