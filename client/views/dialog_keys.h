#pragma once

#include <QAbstractButton>
#include <QList>
#include <QObject>
#include <QPointer>

#include "client/widgets/base_button.h"

namespace mirel::client {

// Keyboard use of one overlay dialog of the main window. When the dialog shows,
// the focus moves to its first control that can take it, and goes back where it
// was when the dialog hides; Tab and Shift+Tab cycle through the dialog's
// controls that can act now (a disabled drawn button is passed over); Escape
// clicks its close button; Return in one of its text
// fields clicks its default button unless that is disabled. Buttons handle
// Space and Return themselves.
//
// A child of the dialog; main thread only.
class DialogKeys : public QObject {
    Q_OBJECT
  public:
    DialogKeys(QWidget* dialog, QAbstractButton* closeButton);

    // The dialog's controls in tab order.
    void setChain(const QList<QWidget*>& chain);
    void setDefaultButton(BaseButton* button) { default_ = button; }
    const QList<QPointer<QWidget>>& chain() const { return chain_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QList<QWidget*> reachable() const;
    void moveFocus(bool forward);

    QWidget* dialog_;
    QPointer<QAbstractButton> close_;
    QPointer<BaseButton> default_;
    QList<QPointer<QWidget>> chain_;
    QPointer<QWidget> focus_before_;
};

}  // namespace mirel::client
