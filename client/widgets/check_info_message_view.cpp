/*
 * Builds a popup over its parent: a white rounded panel with an icon, a title, an optional
 * description, a primary button, a secondary button and a close button. setTipsInformation picks
 * one of three preset messages by number, and all texts are kept as localisation keys so
 * retranslate can apply them again. While the popup is shown, an application-wide event filter
 * sends key events aimed at other widgets of the same window into the popup instead. Tab cycles
 * only among its visible buttons, and the earlier focus is given back on hide.
 */
#include "client/widgets/check_info_message_view.h"

#include <QApplication>
#include <QKeyEvent>

#include "client/widgets/image_library.h"
#include "client/widgets/localization.h"
#include "client/widgets/ui_style.h"

namespace mirel::client {
namespace {

const QString kPhoneVerifiedDescriptionKey = QStringLiteral("您的手机号码已验证成功：138****0000");

// Gives a label that takes no interaction and has a clear background, left alignment, the given
// text colour and a system font of the given size.
QLabel* makeLabel(QWidget* parent, const QRect& frame, const QColor& color, int fontSize) {
    auto* label = new QLabel(parent);
    label->setGeometry(frame);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setFont(style::systemFont(fontSize));
    QPalette colors = label->palette();
    colors.setColor(QPalette::WindowText, color);
    label->setPalette(colors);
    return label;
}

}  // namespace

CheckInfoMessageView::CheckInfoMessageView(QWidget* parent) : BaseView(parent) {
    // The panel is a child BaseView, so its layer background and radius paint the white card. The
    // other controls are siblings placed in this view's coordinates, not the panel's.
    panel_ = new BaseView(QRect(160, 160, 400, 161), this);
    panel_->setLayerBackgroundColor(Qt::white);
    panel_->setLayerCornerRadius(4);

    title_ = makeLabel(this, QRect(212, 208, 350, 44), style::kTitleText, 16);
    title_->setWordWrap(true);
    // The first line sits level with the icon; a second one grows downwards.
    title_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    description_ = makeLabel(this, QRect(212, 238, 200, 18), style::kFieldText, 12);
    description_key_ = kPhoneVerifiedDescriptionKey;

    primary_ = new BaseButton(QRect(440, 273, 88, 32), this);
    primary_->setIsHandCursor(true);
    primary_->setDefaultTitleColor(Qt::white);
    primary_->setDefaultFont(style::systemFont(12));
    primary_->setSelectedFont(style::systemFont(12));
    primary_->setDefaultBackgroundColor(style::kAccent);
    primary_->setSelectedBackgroundColor(style::kAccentPressed);
    primary_->setRectCorners(BaseButton::kAllCorners);
    primary_->setRadius(4);
    primary_->setTextAlignment(1);

    icon_ = new QLabel(this);
    icon_->setGeometry(184, 209, 20, 20);

    close_ = close_Ato_Btn();
    close_->setGeometry(522, 177, 14, 14);

    secondary_ = new BaseButton(QRect(440, 273, 88, 32), this);
    secondary_->setIsHandCursor(true);
    secondary_->setDefaultFont(style::systemFont(12));
    secondary_->setSelectedFont(style::systemFont(12));
    secondary_->setRectCorners(BaseButton::kAllCorners);
    secondary_->setRadius(4);
    secondary_->setTextAlignment(1);
    styleSecondary(false);

    showRow("labelIcon_Success", QStringLiteral("手机号码验证成功"));
    setPrimaryKey(QStringLiteral("返回应用"));
    retranslate();
}

// Default and selected looks get the same colours, so the secondary button does not change when
// pressed or hovered.
void CheckInfoMessageView::styleSecondary(bool filled) {
    const QColor title = filled ? QColor(Qt::white) : style::kAccent;
    secondary_->setDefaultTitleColor(title);
    secondary_->setSelectedTitleColor(title);
    if (filled) {
        secondary_->setDefaultBackgroundColor(style::kAccent);
        secondary_->setSelectedBackgroundColor(style::kAccent);
        // A zero width leaves any border child in place, but BaseView then strokes nothing.
        secondary_->setLayerBorder(0, Qt::transparent);
    } else {
        secondary_->setDefaultBackgroundColor(Qt::white);
        secondary_->setSelectedBackgroundColor(Qt::white);
        secondary_->setLayerCornerRadius(4);
        secondary_->setLayerBorder(1, style::kAccent);
    }
}

void CheckInfoMessageView::showRow(const QString& icon, const QString& titleKey) {
    icon_->setPixmap(drawnImage(icon));
    icon_->setScaledContents(true);
    title_key_ = titleKey;
    title_->setText(localizedString(titleKey));
}

void CheckInfoMessageView::setPrimaryKey(const QString& key) {
    primary_key_ = key;
    primary_->setDefaultTitle(localizedString(key));
}

void CheckInfoMessageView::setSecondaryKey(const QString& key) {
    secondary_key_ = key;
    secondary_->setDefaultTitle(localizedString(key));
}

// An unknown number returns before message_ is stored or a repaint is asked for. Only case 0
// changes the secondary button's visibility, by hiding it, and only case 2 shows the description.
void CheckInfoMessageView::setTipsInformation(int message) {
    switch (message) {
        case 0:
            showRow("labelIcon_Success", QStringLiteral("修改密码成功"));
            description_->hide();
            setPrimaryKey(QStringLiteral("重新登录"));
            secondary_->hide();
            break;
        case 1:
            showRow("labelIcon_fail", QStringLiteral("修改密码失败"));
            description_->hide();
            setPrimaryKey(QStringLiteral("再试一次"));
            break;
        case 2:
            showRow("labelIcon_Success", QStringLiteral("手机号码验证成功"));
            description_key_ = kPhoneVerifiedDescriptionKey;
            description_->setText(localizedString(description_key_));
            description_->show();
            setPrimaryKey(QStringLiteral("返回应用"));
            break;
        default:
            return;
    }
    message_ = message;
    update();
}

// Empty title and description keys are skipped, while both button titles are always looked up
// again.
void CheckInfoMessageView::retranslate() {
    if (!title_key_.isEmpty())
        title_->setText(localizedString(title_key_));
    if (!description_key_.isEmpty())
        description_->setText(localizedString(description_key_));
    primary_->setDefaultTitle(localizedString(primary_key_));
    secondary_->setDefaultTitle(localizedString(secondary_key_));
}

// Keeps primary, secondary and close in that order, each only if it is visible relative to this
// view and accepts Tab focus. This order sets the first focus and the Tab cycle.
QList<QWidget*> CheckInfoMessageView::focusableButtons() const {
    QList<QWidget*> buttons;
    for (QWidget* button : {static_cast<QWidget*>(primary_), static_cast<QWidget*>(secondary_),
                            static_cast<QWidget*>(close_)}) {
        if (button->isVisibleTo(this) && (button->focusPolicy() & Qt::TabFocus))
            buttons << button;
    }
    return buttons;
}

// True for a widget in the same top-level window that is neither this view nor inside it, that is,
// a widget the popup covers.
bool CheckInfoMessageView::isBehind(const QWidget* widget) const {
    return widget && widget != this && !isAncestorOf(widget) && widget->window() == window();
}

void CheckInfoMessageView::showEvent(QShowEvent* event) {
    BaseView::showEvent(event);
    QWidget* focus = QApplication::focusWidget();
    // The earlier focus is remembered only when it lies behind the popup, so that hiding can give
    // it back.
    focus_before_ = isBehind(focus) ? focus : nullptr;
    // The filter is installed on every show and removed in hideEvent.
    qApp->installEventFilter(this);
    const QList<QWidget*> buttons = focusableButtons();
    if (!buttons.isEmpty())
        buttons.first()->setFocus(Qt::PopupFocusReason);
}

void CheckInfoMessageView::hideEvent(QHideEvent* event) {
    BaseView::hideEvent(event);
    qApp->removeEventFilter(this);
    // Uses the remembered widget if it is set and visible. Otherwise, if the focus is still inside
    // the popup, it moves the focus to the window.
    if (focus_before_ && focus_before_->isVisible()) {
        focus_before_->setFocus(Qt::PopupFocusReason);
    } else if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus)) {
        window()->setFocus(Qt::PopupFocusReason);
    }
    focus_before_ = nullptr;
}

bool CheckInfoMessageView::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Only key events aimed at widgets behind the popup are taken. redirecting_ keeps the filter
    // from acting again while the copy is being sent.
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && isVisible() && !redirecting_ &&
        watched->isWidgetType() && isBehind(static_cast<QWidget*>(watched))) {
        // A key meant for the window behind goes to the popup instead.
        QWidget* focus = QApplication::focusWidget();
        if (!focus || !isAncestorOf(focus)) {
            const QList<QWidget*> buttons = focusableButtons();
            focus = buttons.isEmpty() ? this : buttons.first();
            focus->setFocus(Qt::PopupFocusReason);
        }
        // A new copy goes to the popup's focus widget. Returning true drops the original, so the
        // widget behind never receives it.
        QKeyEvent copy(type, static_cast<QKeyEvent*>(event)->key(),
                       static_cast<QKeyEvent*>(event)->modifiers(),
                       static_cast<QKeyEvent*>(event)->text(),
                       static_cast<QKeyEvent*>(event)->isAutoRepeat());
        redirecting_ = true;
        QApplication::sendEvent(focus, &copy);
        redirecting_ = false;
        return true;
    }
    return BaseView::eventFilter(watched, event);
}

void CheckInfoMessageView::keyPressEvent(QKeyEvent* event) {
    // Nothing typed while the popup is up reaches the window behind it.
    event->accept();
    // Escape acts only while the close button is visible, and then it works as a click on it.
    if (event->key() == Qt::Key_Escape && close_->isVisibleTo(this))
        close_->click();
}

void CheckInfoMessageView::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
}

// Returning true in every case keeps Tab from leaving the popup.
bool CheckInfoMessageView::focusNextPrevChild(bool next) {
    const QList<QWidget*> buttons = focusableButtons();
    if (buttons.isEmpty())
        return true;
    const qsizetype at = buttons.indexOf(QApplication::focusWidget());
    const qsizetype count = buttons.size();
    // With no button focused, Tab starts at the first one. Otherwise the index steps forward or
    // back modulo the count: with 3 buttons and index 0 focused, Shift+Tab gives (0 + 2) % 3 = 2,
    // the last.
    const qsizetype to = at < 0 ? 0 : (at + (next ? 1 : count - 1)) % count;
    buttons[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

}  // namespace mirel::client
