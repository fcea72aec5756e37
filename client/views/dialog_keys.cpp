/*
 * Gives an overlay dialog its keyboard handling through one event filter, installed on the dialog
 * and on each chained control. Show and Hide of the dialog hand the focus in and back; Tab, Escape
 * and Return become focus moves and clicks. The controls come from reachable, which uses the chain
 * when set and otherwise searches the shown page.
 */
#include "client/views/dialog_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>

#include "client/widgets/base_view.h"
#include "client/widgets/check_info_message_view.h"

namespace mirel::client {

namespace {
// A popup inside a dialog keeps its own keys and is no overlay of it.
bool inPopup(const QWidget* control, const QWidget* root) {
    for (const QWidget* up = control; up && up != root; up = up->parentWidget())
        if (qobject_cast<const CheckInfoMessageView*>(up))
            return true;
    return false;
}
}  // namespace

DialogKeys::DialogKeys(QWidget* dialog, QAbstractButton* closeButton)
    : QObject(dialog), dialog_(dialog), close_(closeButton) {
    // The filter on the dialog itself sees its Show and Hide events and key presses that reach it.
    dialog_->installEventFilter(this);
}

void DialogKeys::setChain(const QList<QWidget*>& chain) {
    for (QWidget* control : chain) {
        // Guarded pointers let a deleted control become null so reachable skips it; calling this
        // again appends to the chain.
        control->installEventFilter(this);
        chain_ << control;
    }
}

QWidget* DialogKeys::shownOverlay() const {
    QWidget* top = nullptr;
    for (QObject* child : dialog_->children()) {
        auto* layer = qobject_cast<QWidget*>(child);
        // Children are scanned in creation order and the last match wins, so of two shown
        // full-size layers the later one, drawn above, is taken.
        if (layer && !layer->isHidden() && layer->geometry() == dialog_->rect() &&
            !qobject_cast<CheckInfoMessageView*>(layer))
            top = layer;
    }
    return top;
}

QList<QWidget*> DialogKeys::shownControls() const {
    QWidget* overlay = shownOverlay();
    const QWidget* root = overlay ? overlay : dialog_;
    QList<QWidget*> controls;
    for (QWidget* child : root->findChildren<QWidget*>())
        if ((child->focusPolicy() & Qt::TabFocus) && child->isVisibleTo(root) &&
            child->isEnabled() && !inPopup(child, root))
            controls << child;
    // Example: a control at y 298 comes before one at y 334 whatever their x; equal y goes left to
    // right, and equal positions keep findChildren order.
    std::stable_sort(controls.begin(), controls.end(), [this](QWidget* a, QWidget* b) {
        const QPoint pa = a->mapTo(dialog_, QPoint(0, 0)), pb = b->mapTo(dialog_, QPoint(0, 0));
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return controls;
}

QList<QWidget*> DialogKeys::reachable() const {
    if (chain_.isEmpty())
        return shownControls();
    QList<QWidget*> controls;
    for (const QPointer<QWidget>& control : chain_) {
        // A drawn button that is disabled (or waiting) is passed over.
        const auto* button = qobject_cast<const BaseButton*>(control.data());
        if (control && control->isVisibleTo(dialog_) && control->isEnabled() &&
            (control->focusPolicy() & Qt::TabFocus) && !(button && button->disabled()))
            controls << control;
    }
    return controls;
}

void DialogKeys::moveFocus(bool forward) {
    const QList<QWidget*> controls = reachable();
    if (controls.isEmpty())
        return;
    const qsizetype at = controls.indexOf(QApplication::focusWidget());
    const qsizetype count = controls.size();
    // Example with five controls: at 4 forward gives (4 + 1) % 5 = 0, wrapping; at 0 backward
    // gives (0 + 4) % 5 = 4.
    const qsizetype to =
        at < 0 ? (forward ? 0 : count - 1) : (at + (forward ? 1 : count - 1)) % count;
    controls[to]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

void DialogKeys::closeTopmost() {
    auto* overlay = qobject_cast<BaseView*>(shownOverlay());
    // An overlay's own close button is clicked even if hidden; the dialog's own only while visible
    // within the dialog.
    QAbstractButton* close = overlay && overlay->closeButton() ? overlay->closeButton() : close_;
    if (close && (close != close_ || close->isVisibleTo(dialog_)))
        close->click();
}

void DialogKeys::handFocusIn() {
    QWidget* focus = QApplication::focusWidget();
    // Only a focus outside the dialog and in the same window is remembered to go back to.
    focus_before_ = focus && !dialog_->isAncestorOf(focus) && focus->window() == dialog_->window()
                        ? focus
                        : nullptr;
    QWidget* first = first_ ? first_() : nullptr;
    if (!first || !first->isVisibleTo(dialog_)) {
        const QList<QWidget*> controls = reachable();
        first = controls.isEmpty() ? nullptr : controls.first();
    }
    if (first)
        first->setFocus(Qt::OtherFocusReason);
}

void DialogKeys::giveFocusBack() {
    QWidget* focus = QApplication::focusWidget();
    // A focus already outside the dialog is left where it is.
    if (focus && (focus == dialog_ || dialog_->isAncestorOf(focus))) {
        // With nothing to go back to the window keeps the focus, so no control
        // takes it by itself when the window comes forward again.
        if (focus_before_ && focus_before_->isVisible())
            focus_before_->setFocus(Qt::OtherFocusReason);
        else
            dialog_->window()->setFocus(Qt::OtherFocusReason);
    }
    focus_before_ = nullptr;
}

bool DialogKeys::eventFilter(QObject* watched, QEvent* event) {
    if (watched == dialog_) {
        if (event->type() == QEvent::Show)
            handFocusIn();
        else if (event->type() == QEvent::Hide)
            giveFocusBack();
    }
    // Show and Hide are never consumed; key presses are ignored while the dialog is not visible.
    if (event->type() != QEvent::KeyPress || !dialog_->isVisible())
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            if (watched == dialog_)
                break;
            moveFocus(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        case Qt::Key_Escape:
            if (escape_)
                escape_();
            else
                closeTopmost();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Return in a text field is consumed even when the default button is disabled or the
            // key repeats, so holding it clicks once.
            if (qobject_cast<QLineEdit*>(watched) && default_) {
                if (!default_->disabled() && !key->isAutoRepeat())
                    emit default_->clicked(default_);
                return true;
            }
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace mirel::client
