#include "client/views/keyboard_access.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>

#include "client/widgets/ui_style.h"

namespace mirel::client {

namespace {
constexpr int kRingGap = 3;
}

KeyboardAccess::KeyboardAccess(QWidget* view) : QWidget(view) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void KeyboardAccess::add(BaseButton* button) {
    button->setFocusPolicy(Qt::TabFocus);
    button->installEventFilter(this);
}

void KeyboardAccess::add(BaseStateButton* button) {
    button->setFocusPolicy(Qt::TabFocus);
    button->installEventFilter(this);
}

bool KeyboardAccess::eventFilter(QObject* watched, QEvent* event) {
    // The ring shows only where the keyboard brought the focus, not after a click
    // or when the window hands its first control the focus.
    if (event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        const bool byKeyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                                reason == Qt::ShortcutFocusReason;
        follow(byKeyboard ? qobject_cast<QWidget*>(watched) : nullptr);
    } else if (event->type() == QEvent::FocusOut && watched == ringed_) {
        follow(nullptr);
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Under a shown overlay a control takes no key, as it takes no click.
        if (isCovered(qobject_cast<QWidget*>(watched)))
            return true;
        auto* button = qobject_cast<BaseButton*>(watched);
        const bool press = key->key() == Qt::Key_Space || key->key() == Qt::Key_Return ||
                           key->key() == Qt::Key_Enter;
        if (button && press && !key->isAutoRepeat()) {
            button->keyboardClick();
            return true;
        }
    }
    // A control that moves, hides or goes away takes the ring along.
    if (watched == ringed_ && (event->type() == QEvent::Move || event->type() == QEvent::Hide))
        follow(ringed_->hasFocus() && ringed_->isVisible() ? ringed_.data() : nullptr);
    return QWidget::eventFilter(watched, event);
}

bool KeyboardAccess::isCovered(const QWidget* control) const {
    const QWidget* view = parentWidget();
    if (!control || !view->isAncestorOf(control))
        return false;
    // The view's child that holds the control.
    const QWidget* holder = control;
    while (holder->parentWidget() != view) holder = holder->parentWidget();
    const QObjectList& layers = view->children();
    for (qsizetype i = layers.indexOf(holder) + 1; i < layers.size(); ++i) {
        const auto* layer = qobject_cast<const QWidget*>(layers[i]);
        if (layer && layer != this && !layer->isHidden() && layer->geometry() == view->rect())
            return true;
    }
    return false;
}

void KeyboardAccess::follow(QWidget* focused) {
    QWidget* view = parentWidget();
    const bool ours =
        focused && focused != this && view->isAncestorOf(focused) &&
        focused->focusPolicy() != Qt::NoFocus && focused->isVisible() && !isCovered(focused) &&
        (qobject_cast<BaseButton*>(focused) || qobject_cast<BaseStateButton*>(focused));
    ringed_ = ours ? focused : nullptr;
    if (!ringed_) {
        hide();
        return;
    }
    const QRect frame(focused->mapTo(view, QPoint(0, 0)), focused->size());
    setGeometry(frame.adjusted(-kRingGap, -kRingGap, kRingGap, kRingGap));
    raise();
    show();
    update();
}

void KeyboardAccess::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(style::kAccent, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
}

}  // namespace mirel::client
