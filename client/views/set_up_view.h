#pragma once

#include <QList>
#include <QPointer>
#include <utility>

#include "client/views/set_up_account_view.h"
#include "client/views/set_up_system_view.h"
#include "client/widgets/base_state_button.h"
#include "client/widgets/base_view.h"
#include "client/widgets/switch_button.h"

namespace mirel::client {

// The settings dialog: a full-window dimmed overlay (720 by 480, hidden at
// first) holding a white panel with a separator, the close button and two tabs,
// "账号设置" (tag 201, the account page) and "系统设置" (tag 202, the system
// page, selected at first). It holds no settings logic: the main window's
// controller wires every control and pushes the values in.
//
// Also the base of the help dialog, which shares the panel, the close button,
// the tab factory and the tab rule but has tabs and pages of its own.
//
// Keyboard: showing the dialog moves the focus to its selected tab; Tab and
// Shift+Tab cycle through its shown controls in reading order; Space or Return
// presses the focused one; Escape presses the close button (of an overlay
// shown inside the dialog, where there is one). Hiding it gives the focus back
// to where it was. Main thread only.
class SetUpView : public BaseView {
    Q_OBJECT
  public:
    static constexpr qint64 kAccountTag = 201;
    static constexpr qint64 kSystemTag = 202;

    explicit SetUpView(QWidget* parent = nullptr);

    // Made on first use and kept.
    BaseView* Viewbg();
    BaseStateButton* close_Btn();
    SwitchButton* setUp_account_Btn();
    SwitchButton* setUp_system_Btn();
    SetUpAccountView* setUp_account_view();
    SetUpsystemView* setUp_system_view();

    // A new tab button each call (hand cursor, #555555, selected #FF6A00, 12
    // points, centred, underlined while selected); the last one made is kept.
    SwitchButton* switch_Ato_Btn();
    SwitchButton* lastSwitchButton() const { return last_tab_; }

    // Shows each page exactly when its tab is selected; `tag` names the tab
    // just chosen.
    void setViewIndex(qint64 tag);

    // The dialog's controls the keyboard reaches now, in reading order: those of
    // the topmost shown full-size overlay inside the dialog (such as a dialog
    // opened from a page), else the dialog's own.
    QList<QWidget*> focusableControls() const;
    // The topmost shown full-size child that covers the dialog's own controls.
    QWidget* shownOverlay() const;

  protected:
    // The shared panel alone, for dialogs that build their own tabs and pages.
    struct SharedPanelOnly {};
    SetUpView(QWidget* parent, SharedPanelOnly);

    // The (tab, page) pairs of this dialog, in tab order.
    virtual QList<std::pair<SwitchButton*, QWidget*>> tabPages();
    // Sets the tab titles and places the tabs side by side from x 144.
    void layoutTabs(const QList<SwitchButton*>& tabs);
    void retranslate() override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

  private:
    QPointer<QWidget> focus_before_;
    BaseView* panel_ = nullptr;
    BaseStateButton* close_ = nullptr;
    SwitchButton* last_tab_ = nullptr;
    SwitchButton* account_tab_ = nullptr;
    SwitchButton* system_tab_ = nullptr;
    SetUpAccountView* account_page_ = nullptr;
    SetUpsystemView* system_page_ = nullptr;
};

}  // namespace mirel::client
