/*
 * Puts the program's tray item on the desktop through QSystemTrayIcon, with a QMenu it owns as the
 * context menu. Menu entries are the menu's actions in the order added, so an index for itemTitle
 * or setItemTitle is a position in that list; clicks other than the context one go to the
 * activation handler.
 */
#include "platform/desktop/linux/qt_status_item.h"

#include <QAction>
#include <QDebug>

namespace mirel::desktop {

QtStatusItem::QtStatusItem()
    : menu_(std::make_unique<QMenu>()), icon_(std::make_unique<QSystemTrayIcon>()) {
    // Asked once: isShownInTray keeps this answer even if a tray host appears later.
    trayHost_ = QSystemTrayIcon::isSystemTrayAvailable();
    if (!trayHost_) {
        qWarning().noquote() << "Tray: no tray host on this desktop; the program stays "
                                "reachable through its windows";
    }
    icon_->setContextMenu(menu_.get());
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // The context menu handles the right button itself.
                         if (reason == QSystemTrayIcon::Context)
                             return;
                         if (onActivate_)
                             onActivate_();
                     });
}

QtStatusItem::~QtStatusItem() {
    // Hides the icon and detaches the menu while both still exist.
    icon_->hide();
    icon_->setContextMenu(nullptr);
}

void QtStatusItem::setImage(const QIcon& icon) {
    icon_->setIcon(icon);
    // Shown once it has an image (Qt warns of an item shown without one), and
    // even without a host: Qt shows it when a host appears later.
    if (!icon.isNull())
        icon_->show();
}

void QtStatusItem::addItem(const QString& title, std::function<void()> action) {
    QAction* item = menu_->addAction(title);
    QObject::connect(item, &QAction::triggered, [action = std::move(action)] {
        // An empty function is allowed and does nothing when the entry is picked.
        if (action)
            action();
    });
}

int QtStatusItem::itemCount() const {
    // Counts every action of the menu, and only addItem adds them here.
    return static_cast<int>(menu_->actions().size());
}

void QtStatusItem::setItemTitle(int index, const QString& title) {
    const auto items = menu_->actions();
    if (index >= 0 && index < items.size())
        items[index]->setText(title);
}

QString QtStatusItem::itemTitle(int index) const {
    const auto items = menu_->actions();
    return index >= 0 && index < items.size() ? items[index]->text() : QString();
}

void QtStatusItem::setActivationHandler(std::function<void()> handler) {
    onActivate_ = std::move(handler);
}

bool QtStatusItem::isShownInTray() const {
    return trayHost_;
}

}  // namespace mirel::desktop
