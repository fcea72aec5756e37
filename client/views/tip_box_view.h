#pragma once

#include <QLabel>
#include <QRect>
#include <QString>

#include "client/views/image_view.h"
#include "client/widgets/base_button.h"
#include "client/widgets/base_state_button.h"
#include "client/widgets/base_view.h"

namespace mirel::client {

// The main window's small white message box: an icon, a tip of a given number
// of lines, a close button and, in its second form, a confirm and a cancel
// button. It has no actions of its own; its owner connects the buttons and shows
// or hides it. The texts are localisation keys, re-applied on a language switch.
//
// The box is centred across the container; vertically at
// (container height - 110 - 20 n) / 2 in both forms, so the form without buttons
// (20 n + 90 high) sits 10 points above the centre. A tip that needs more lines
// than n at its width in the language shown grows the box by those lines.
// Main thread only.
class TipBoxView : public BaseView {
    Q_OBJECT
  public:
    // The box without buttons.
    TipBoxView(const QRect& container, const QString& tipText, qint64 tipTextLineCount,
               QWidget* parent);
    // The box with confirm and cancel buttons.
    TipBoxView(const QRect& container, const QString& confirmButtonText,
               const QString& cancelButtonText, const QString& tipText, qint64 tipTextLineCount,
               QWidget* parent);

    // The box's frame in a container of the given size.
    static QRect frameIn(const QRect& container, qint64 lineCount, bool withButtons);

    // Another tip key for the same box (one box tells several cases apart);
    // shown at once and on every language switch.
    void setTipText(const QString& tipText);

    // A text shown as it is, not a key (a command to run), under the tip in a
    // fixed-width face, selectable, with a button under it that copies it to
    // the clipboard. The box grows by the lines the text needs at its width and
    // the button's row; an empty text removes both.
    void setDetailText(const QString& text);
    const QString& detailText() const { return detail_text_; }
    QLabel* detailTextField() const { return detail_; }
    BaseButton* copyButton() const { return copy_; }

    bool isContainButton() const { return contain_button_; }
    BaseButton* confirmButton() const { return confirm_; }
    BaseButton* cancelButton() const { return cancel_; }
    BaseStateButton* closeButton() const { return close_; }
    ImageView* tipIcon() const { return icon_; }
    QLabel* tipTextField() const { return tip_; }
    const QString& confirmButtonText() const { return confirm_key_; }
    const QString& cancelButtonText() const { return cancel_key_; }
    const QString& tipText() const { return tip_key_; }
    qint64 tipTextLineCount() const { return line_count_; }

  protected:
    void retranslate() override;

  private:
    TipBoxView(const QRect& container, bool withButtons, QString confirm, QString cancel,
               QString tip, qint64 lineCount, QWidget* parent);

    void layOut();
    void copyDetail();

    QRect container_;
    QString detail_text_;
    bool contain_button_;
    QString confirm_key_, cancel_key_, tip_key_;
    qint64 line_count_;
    BaseButton* confirm_;
    BaseStateButton* close_;
    BaseButton* cancel_;
    ImageView* icon_;
    QLabel* tip_;
    QLabel* detail_;
    BaseButton* copy_;
    QString copy_key_;
};

}  // namespace mirel::client
