#pragma once

#include <QLabel>

#include "client/widgets/base_button.h"
#include "client/widgets/base_state_button.h"
#include "client/widgets/base_view.h"

namespace mirel::client {

// The result-message popup, drawn as a full-window overlay (720 by 480, dimmed)
// with a 400 by 161 white panel. Messages: 0 password changed, 1 change failed,
// 2 phone verified; other values change nothing. The owner's controller
// connects the buttons.
//
// Keyboard: while a popup of this family is visible, the keys typed in its
// window reach the popup only. Showing it moves the focus to its first button
// (the primary one where shown); Tab cycles through its buttons, Space or
// Return clicks the focused one, Escape clicks the close button when it is
// shown. Hiding it gives the focus back to where it was.
class CheckInfoMessageView : public BaseView {
    Q_OBJECT
  public:
    explicit CheckInfoMessageView(QWidget* parent = nullptr);

    void setTipsInformation(int message);
    int tipsInformation() const { return message_; }

    BaseStateButton* closeBtn() const { return close_; }
    BaseButton* goBackBtn() const { return primary_; }
    BaseButton* cancelBtn() const { return secondary_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* descLabel() const { return description_; }
    QLabel* labelIcon() const { return icon_; }
    BaseView* panel() const { return panel_; }

  protected:
    void retranslate() override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Sets the title key and icon, and remembers the keys for retranslation.
    void showRow(const QString& icon, const QString& titleKey);
    void setPrimaryKey(const QString& key);
    void setSecondaryKey(const QString& key);
    // The secondary button's look: orange outline title on white, or white on orange.
    void styleSecondary(bool filled);

    QString title_key_, primary_key_, secondary_key_ = QStringLiteral("取消");
    QString description_key_;

  private:
    // The popup's buttons that can take the focus now, in tab order.
    QList<QWidget*> focusableButtons() const;
    // Whether `widget` lies in this popup's window but outside the popup.
    bool isBehind(const QWidget* widget) const;

    QPointer<QWidget> focus_before_;
    // True while a key from behind is handed to the popup.
    bool redirecting_ = false;
    int message_ = 0;
    BaseView* panel_;
    QLabel* title_;
    QLabel* description_;
    BaseButton* primary_;
    QLabel* icon_;
    BaseStateButton* close_;
    BaseButton* secondary_;
};

}  // namespace mirel::client
