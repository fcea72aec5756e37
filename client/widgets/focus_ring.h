#pragma once

#include <QPointer>
#include <QWidget>

namespace mirel::client {

// The keyboard focus cue of a window: a ring in the accent colour, 2 points
// wide, one point outside the control that has the focus. One per top-level
// window, made by the window's controller; it follows the focus by itself and
// lies above every other child of the window, invisible to the mouse.
//
// The ring surrounds the focused widget's frame, or a BaseView's
// focusRingRect(); a widget inside a composite names the composite with
// setFocusRingFrame (a text field inside its field frame). It is the only
// focus cue of the window's own controls: none draws one of its own. A
// control that a shown view lies over (a dimmed overlay) gets no ring.
//
// A focus handed over by the program (a dialog giving its first control the
// focus when it opens, or taking it back when it closes, or the window giving
// back its focus when it comes forward) gets the ring only
// while the keyboard is in use: after a key press in the window and until the
// next mouse press there. Focus moved by Tab, Shift+Tab, a shortcut or a click
// into a field always shows it. Main thread only.
class FocusRing : public QWidget {
    Q_OBJECT
  public:
    explicit FocusRing(QWidget* window);

    // The widget the ring surrounds now, or null when it is hidden.
    QWidget* target() const { return target_; }
    // The ring's rectangle in the window's coordinates (empty when hidden or
    // when the target is covered).
    QRect ringRect() const;

    static constexpr int kGap = 1;
    static constexpr int kWidth = 2;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void follow(QWidget* focus);
    bool watchInput(QObject* watched, QEvent* event);

    QPointer<QWidget> target_;
    Qt::FocusReason last_reason_ = Qt::OtherFocusReason;
    bool keyboard_in_use_ = false;
};

// Makes the focus ring of `focusable` surround `frame` (an ancestor) instead.
void setFocusRingFrame(QWidget* focusable, QWidget* frame);

}  // namespace mirel::client
