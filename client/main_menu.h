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
// the raw keys. Linux desktops have no global menu bar, so the bar itself is
// never shown: every window adds the entries (windowActions) so that their
// shortcuts work there, and offers the program menu (programActions) as its
// context menu. About has F1, the only way to it from the keyboard.
std::unique_ptr<QMenuBar> buildMainMenu(const MainMenuActions& actions);

// Every entry of the menu that does something (no separators, no submenus).
QList<QAction*> windowActions(const QMenuBar& menu);
// The entries of the program menu (about, hide, hide others, quit), separators included.
QList<QAction*> programActions(const QMenuBar& menu);

// Re-titles the first three menus and their entries from localisation keys,
// position by position: menus beyond the third and entries beyond a menu's list
// keep their titles, and positions the menu bar lacks are skipped.
void retitleMainMenu(QMenuBar& menu);

}  // namespace mirel::client
