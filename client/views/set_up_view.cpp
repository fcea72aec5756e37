/*
 * Builds the settings dialog on a dimmed full-window overlay. The constructor creates the white
 * panel, the two tabs, the close button and both pages through getters that each make their widget
 * on first call and return the same one afterwards. tabPages pairs each tab with its page;
 * setViewIndex shows each page by its tab's selection flag, and retranslate lays the tabs out
 * again with localized titles. DialogKeys, made in the shared-panel constructor, handles focus:
 * its first control is the selected, visible tab, and Tab and Shift+Tab are routed to it.
 */
#include "client/views/set_up_view.h"

#include <QKeyEvent>
#include <cmath>

#include "client/views/home_styles.h"
#include "client/widgets/localization.h"

namespace mirel::client {

namespace {
const QColor kTabTitle = style::rgb(85, 85, 85);      // #555555
const QColor kTabSelected = style::rgb(255, 106, 0);  // #FF6A00
const QString kAccountKey = QStringLiteral("账号设置");
const QString kSystemKey = QStringLiteral("系统设置");
// Both pages share this frame, so only their visibility decides which one is seen. The panel sits
// at x 120, and its separator at x 24 within it is 432 wide, so the pages line up with the
// separator from 144 to 576. They end at 162 + 254 = 416, the panel's bottom edge (68 + 348).
constexpr QRect kPageFrame{144, 162, 432, 254};

void makePage(BaseView* page) {
    page->setGeometry(kPageFrame);
    page->setLayerBackgroundColor(Qt::white);
}
}  // namespace

SetUpView::SetUpView(QWidget* parent, SharedPanelOnly) : BaseView({0, 0, 720, 480}, parent) {
    setLayerBackgroundColor(style::kOverlayDim);
    hide();
    keys_ = new DialogKeys(this, nullptr);
    // tabPages is virtual, so once construction is complete a dialog that overrides it is searched
    // by its own tabs and not by these.
    keys_->setFirstControl([this]() -> QWidget* {
        for (const auto& [tab, page] : tabPages())
            if (tab->selected() && tab->isVisibleTo(this))
                return tab;
        // There is no first control when no tab is both selected and visible to the dialog.
        return nullptr;
    });
}

SetUpView::SetUpView(QWidget* parent) : SetUpView(parent, SharedPanelOnly{}) {
    // Stacking follows the order of making, the last on top.
    Viewbg();
    setUp_account_Btn();
    setUp_system_Btn();
    close_Btn();
    // The system page is made before the account page, so the account page lies above it. This is
    // harmless only because the two are never shown together.
    setUp_system_view();
    setUp_account_view()->hide();
    // setViewIndex reads the selection flags, so the tab is selected first. The system page then
    // shows and the account page stays hidden.
    setUp_system_Btn()->setSelected(true);
    setViewIndex(kSystemTag);
    // The tabs have no geometry until this first layout.
    retranslate();
}

BaseView* SetUpView::Viewbg() {
    if (!panel_) {
        panel_ = new BaseView({120, 68, 480, 348}, this);
        panel_->setLayerBackgroundColor(Qt::white);
        panel_->setLayerCornerRadius(4);
        auto* separator = new BaseView({24, 79, 432, 1}, panel_);
        separator->setLayerBackgroundColor(home_style::kHairline);
        separator->setLayerCornerRadius(4);
    }
    return panel_;
}

BaseStateButton* SetUpView::close_Btn() {
    if (!close_) {
        // The button's right edge is 562 + 14 = 576, the right edge of the page frame. Registering
        // it with the dialog's keys lets Escape press it.
        close_ = close_Ato_Btn();
        close_->setGeometry(562, 87, 14, 14);
        keys_->setCloseButton(close_);
    }
    return close_;
}

SwitchButton* SetUpView::switch_Ato_Btn() {
    auto* tab = new SwitchButton(this);
    home_style::makeTextButton(tab, kTabTitle, kTabSelected);
    // Only the most recently made tab is remembered. Callers that need an earlier one must keep it
    // themselves.
    last_tab_ = tab;
    return tab;
}

SwitchButton* SetUpView::setUp_account_Btn() {
    if (!account_tab_) {
        account_tab_ = switch_Ato_Btn();
        account_tab_->setBtnTag(kAccountTag);
        // The untranslated key stays on the tab so that each retranslate can localize the title
        // again.
        account_tab_->setProperty("titleKey", kAccountKey);
    }
    return account_tab_;
}

SwitchButton* SetUpView::setUp_system_Btn() {
    if (!system_tab_) {
        system_tab_ = switch_Ato_Btn();
        system_tab_->setBtnTag(kSystemTag);
        system_tab_->setProperty("titleKey", kSystemKey);
    }
    return system_tab_;
}

SetUpAccountView* SetUpView::setUp_account_view() {
    if (!account_page_) {
        account_page_ = new SetUpAccountView(this);
        makePage(account_page_);
    }
    return account_page_;
}

SetUpsystemView* SetUpView::setUp_system_view() {
    if (!system_page_) {
        system_page_ = new SetUpsystemView(this);
        makePage(system_page_);
    }
    return system_page_;
}

QList<std::pair<SwitchButton*, QWidget*>> SetUpView::tabPages() {
    // The getters create any missing widget, so no pair ever holds a null.
    return {{setUp_account_Btn(), setUp_account_view()}, {setUp_system_Btn(), setUp_system_view()}};
}

void SetUpView::setViewIndex(qint64 tag) {
    Q_UNUSED(tag);  // the selection flags decide; the tag names the tab just chosen
    // Each page follows only its own tab's flag. The caller must clear the other tab's selection
    // first, or both pages show.
    for (const auto& [tab, page] : tabPages()) page->setVisible(tab->selected());
}

void SetUpView::layoutTabs(const QList<SwitchButton*>& tabs) {
    int x = 144;
    for (SwitchButton* tab : tabs) {
        const QString title = localizedString(tab->property("titleKey").toString());
        tab->setDefaultTitle(title);
        tab->setSelectedTitle(title);
        // The tab is its title's width rounded up plus 30. For example, a title 48.3 wide gives a
        // tab 79 wide at x 144, and the next tab starts at 223. A hidden tab is still placed at
        // the current x.
        const int w = int(std::ceil(
            getLabelWidthFromString(title, tab->defaultFont().value_or(style::systemFont(12)))));
        tab->setGeometry(x, 116, w + 30, 32);
        if (!tab->isHidden())  // a tab left out leaves no gap
            x += tab->width();
    }
}

void SetUpView::retranslate() {
    layoutTabs({setUp_account_Btn(), setUp_system_Btn()});
}

// --- keyboard ------------------------------------------------------------------

void SetUpView::keyPressEvent(QKeyEvent* event) {
    // Nothing typed in the dialog reaches the window behind it (Escape was
    // taken by the dialog's keys already).
    event->accept();
}

bool SetUpView::focusNextPrevChild(bool next) {
    keys_->moveFocus(next);
    // Returning true keeps Qt's own focus chain out. The dialog's keys alone choose the next
    // control.
    return true;
}

}  // namespace mirel::client
