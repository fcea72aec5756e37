#pragma once

#include <QPointer>
#include <QWidget>

#include "client/widgets/base_button.h"
#include "client/widgets/base_state_button.h"

namespace mirel::client {

// Makes the main window's drawn controls work from the keyboard: Tab reaches
// them, Space (and Return for drawn buttons) presses them, and a ring in the
// accent colour shows which one the keyboard has brought the focus to. Only shown controls take the
// focus, so hidden panels drop out of the tab order by themselves.
//
// One per view; a child of that view, drawn above its other children. Main
// thread only.
class KeyboardAccess : public QWidget {
    Q_OBJECT
  public:
    explicit KeyboardAccess(QWidget* view);

    // Lets `button` take the focus; Space and Return send its click.
    void add(BaseButton* button);
    // Lets `button` take the focus; Space presses it.
    void add(BaseStateButton* button);

    // The control the ring is drawn around, or none.
    QWidget* ringed() const { return ringed_; }
    // Whether a shown full-size overlay of the view lies above `control`; such a
    // control takes no keys (and gets no ring), as it takes no clicks.
    bool isCovered(const QWidget* control) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void follow(QWidget* focused);

    QPointer<QWidget> ringed_;
};

}  // namespace mirel::client
