#pragma once

#include <QMenuBar>
#include <functional>
#include <memory>

namespace mirel::client {

// What the main menu's entries do.
struct MainMenuActions {
    std::function<void()> about;
    std::function<void()> hide;
    std::function<void()> quit;
};

// The program's main menu: the program menu (about, hide, hide others, quit), the
// edit menu acting on the focused text field, and the help menu. Titles start as
// the raw keys. Linux desktops have no global menu bar, so the menu is not shown
// unless a window hosts it; its shortcuts work in the windows that do.
std::unique_ptr<QMenuBar> buildMainMenu(const MainMenuActions& actions);

// Re-titles the first three menus and their entries from localisation keys,
// position by position: menus beyond the third and entries beyond a menu's list
// keep their titles, and positions the menu bar lacks are skipped.
void retitleMainMenu(QMenuBar& menu);

}  // namespace mirel::client
