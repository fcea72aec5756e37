#pragma once

#include <QObject>
#include <QWidget>

#include "client/widgets/base_button.h"
#include "client/widgets/base_state_button.h"

namespace mirel::client {

// Makes the main window's drawn controls work from the keyboard: Tab reaches
// them, Space (and Return for drawn buttons) presses them. Only shown controls
// take the focus, so hidden panels drop out of the tab order by themselves. The
// window's FocusRing shows where the focus is; this draws nothing.
//
// One per view, owned by it. Main thread only.
class KeyboardAccess : public QObject {
    Q_OBJECT
  public:
    explicit KeyboardAccess(QWidget* view);

    // Lets `button` take the focus; Space and Return send its click.
    void add(BaseButton* button);
    // Lets `button` take the focus; Space presses it.
    void add(BaseStateButton* button);

    // Whether a shown full-size overlay of the view lies above `control`; such a
    // control takes no keys, as it takes no clicks.
    bool isCovered(const QWidget* control) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* view_;
};

}  // namespace mirel::client
