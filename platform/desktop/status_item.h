#pragma once

#include <QIcon>
#include <QString>
#include <functional>

namespace mirel::desktop {

// The program's item in the desktop's tray (the menu-bar item of other systems)
// with its drop-down menu. Main thread only. The item lives until it is destroyed.
class StatusItem {
  public:
    virtual ~StatusItem() = default;

    // Shows `icon` as the item's image.
    virtual void setImage(const QIcon& icon) = 0;
    // Appends a menu entry titled `title`; `action` runs on the main thread each time
    // the user picks it.
    virtual void addItem(const QString& title, std::function<void()> action) = 0;
    // Number of menu entries added so far.
    virtual int itemCount() const = 0;
    // Re-titles entry `index`; an index without an entry is ignored.
    virtual void setItemTitle(int index, const QString& title) = 0;
    // Title of entry `index`, or an empty text when there is none.
    virtual QString itemTitle(int index) const = 0;
    // `handler` runs when the user clicks the item itself (not an entry of its menu).
    virtual void setActivationHandler(std::function<void()> handler) = 0;
    // False when no tray host shows the item: the program must then stay reachable
    // through its windows. Implementations log this once.
    virtual bool isShownInTray() const = 0;
};

}  // namespace mirel::desktop
