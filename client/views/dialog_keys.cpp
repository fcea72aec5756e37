#include "client/views/dialog_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

namespace mirel::client {

DialogKeys::DialogKeys(QWidget* dialog, QAbstractButton* closeButton)
    : QObject(dialog), dialog_(dialog), close_(closeButton) {
    dialog_->installEventFilter(this);
}

void DialogKeys::setChain(const QList<QWidget*>& chain) {
    for (QWidget* control : chain) {
        control->installEventFilter(this);
        chain_ << control;
    }
}

QList<QWidget*> DialogKeys::reachable() const {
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
    const qsizetype to = at < 0 ? 0 : (at + (forward ? 1 : count - 1)) % count;
    controls[to]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

bool DialogKeys::eventFilter(QObject* watched, QEvent* event) {
    if (watched == dialog_) {
        if (event->type() == QEvent::Show) {
            QWidget* focus = QApplication::focusWidget();
            focus_before_ = focus && !dialog_->isAncestorOf(focus) ? focus : nullptr;
            if (const QList<QWidget*> controls = reachable(); !controls.isEmpty())
                controls.first()->setFocus(Qt::TabFocusReason);
        } else if (event->type() == QEvent::Hide) {
            QWidget* focus = QApplication::focusWidget();
            if (focus && dialog_->isAncestorOf(focus)) {
                if (focus_before_ && focus_before_->isVisible())
                    focus_before_->setFocus(Qt::TabFocusReason);
                else
                    focus->clearFocus();
            }
            focus_before_ = nullptr;
        }
    }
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
            if (close_ && close_->isVisibleTo(dialog_))
                close_->click();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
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
