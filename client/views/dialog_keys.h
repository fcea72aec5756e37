#pragma once

#include <QAbstractButton>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

#include "client/widgets/base_button.h"

namespace mirel::client {

// Keyboard use of one overlay dialog of the main window. When the dialog shows,
// the focus moves to its first control (or the one `setFirstControl` names),
// and goes back where it was when the dialog hides; Tab and Shift+Tab cycle
// through the dialog's controls that can act now (hidden, disabled and waiting
// controls are passed over); Escape clicks the close button of the topmost
// dialog: an overlay shown inside this one first; Return in one of its text
// fields clicks its default button unless that is disabled. Buttons handle
// Space and Return themselves.
//
// The controls are a chain given in tab order (`setChain`), or, without one,
// the dialog's shown controls that take Tab, in reading order: those of the
// topmost full-size overlay inside the dialog while one is shown, so the chain
// follows the page shown. Popups inside the dialog keep their own keys.
//
// The focus is handed over, not moved by the keyboard: the window's focus ring
// shows on it only while the keyboard is in use (see FocusRing).
//
// A child of the dialog; main thread only.
class DialogKeys : public QObject {
    Q_OBJECT
  public:
    DialogKeys(QWidget* dialog, QAbstractButton* closeButton);

    // The dialog's controls in tab order.
    void setChain(const QList<QWidget*>& chain);
    void setDefaultButton(BaseButton* button) { default_ = button; }
    void setCloseButton(QAbstractButton* button) { close_ = button; }
    // What Escape does in place of clicking a close button (for a dialog whose
    // close ends more than the dialog).
    void setEscapeAction(std::function<void()> action) { escape_ = std::move(action); }
    // The control that takes the focus when the dialog shows (when it can).
    void setFirstControl(std::function<QWidget*()> first) { first_ = std::move(first); }
    const QList<QPointer<QWidget>>& chain() const { return chain_; }

    // The controls Tab reaches now, in tab order.
    QList<QWidget*> reachable() const;
    // Moves the focus to the next (or previous) reachable control.
    void moveFocus(bool forward);
    // The topmost shown full-size child that covers the dialog's own controls.
    QWidget* shownOverlay() const;
    // Escape: closes the topmost overlay inside the dialog, else the dialog.
    void closeTopmost();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QList<QWidget*> shownControls() const;
    void handFocusIn();
    void giveFocusBack();

    QWidget* dialog_;
    QPointer<QAbstractButton> close_;
    QPointer<BaseButton> default_;
    QList<QPointer<QWidget>> chain_;
    std::function<QWidget*()> first_;
    std::function<void()> escape_;
    QPointer<QWidget> focus_before_;
};

}  // namespace mirel::client
