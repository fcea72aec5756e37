/*
 * Gives one view's drawn buttons keyboard focus and key presses through an event filter installed
 * on each added button. The filter first swallows any key sent to a control that a shown full-size
 * overlay covers. It then turns Space, Return or Enter on a BaseButton into that button's keyboard
 * click. Other keys, and every key on a BaseStateButton, go on to the watched object's own
 * handling.
 */
#include "client/views/keyboard_access.h"

#include <QKeyEvent>

namespace mirel::client {

KeyboardAccess::KeyboardAccess(QWidget* view) : QObject(view), view_(view) {}

void KeyboardAccess::add(BaseButton* button) {
    button->setFocusPolicy(Qt::TabFocus);
    button->installEventFilter(this);
}

void KeyboardAccess::add(BaseStateButton* button) {
    button->setFocusPolicy(Qt::TabFocus);
    button->installEventFilter(this);
}

bool KeyboardAccess::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Under a shown overlay a control takes no key, as it takes no click.
        if (isCovered(qobject_cast<QWidget*>(watched)))
            return true;
        auto* button = qobject_cast<BaseButton*>(watched);
        const bool press = key->key() == Qt::Key_Space || key->key() == Qt::Key_Return ||
                           key->key() == Qt::Key_Enter;
        // Auto-repeat is skipped, so holding the key down clicks only once.
        if (button && press && !key->isAutoRepeat()) {
            button->keyboardClick();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool KeyboardAccess::isCovered(const QWidget* control) const {
    // A control outside the view, or none at all, counts as uncovered.
    if (!control || !view_->isAncestorOf(control))
        return false;
    // The view's child that holds the control.
    const QWidget* holder = control;
    while (holder->parentWidget() != view_) holder = holder->parentWidget();
    const QObjectList& layers = view_->children();
    // Only the children after the holder are checked, because later siblings are stacked above it.
    // A layer covers only if it is visible, exactly the size of the view and takes the mouse.
    for (qsizetype i = layers.indexOf(holder) + 1; i < layers.size(); ++i) {
        const auto* layer = qobject_cast<const QWidget*>(layers[i]);
        // A layer the mouse passes through (a focus ring) covers nothing.
        if (layer && !layer->isHidden() && layer->geometry() == view_->rect() &&
            !layer->testAttribute(Qt::WA_TransparentForMouseEvents))
            return true;
    }
    return false;
}

}  // namespace mirel::client
