#pragma once

#include <QMenu>
#include <QSystemTrayIcon>
#include <memory>

#include "platform/desktop/status_item.h"

namespace mirel::desktop {

// The tray item through QSystemTrayIcon (StatusNotifierItem or the XEmbed tray,
// whichever the desktop offers), shown from its first image on. Without a tray
// host the item is kept but not shown, and that is logged once, when the item
// is made.
class QtStatusItem : public StatusItem {
  public:
    QtStatusItem();
    ~QtStatusItem() override;

    void setImage(const QIcon& icon) override;
    void addItem(const QString& title, std::function<void()> action) override;
    int itemCount() const override;
    void setItemTitle(int index, const QString& title) override;
    QString itemTitle(int index) const override;
    void setActivationHandler(std::function<void()> handler) override;
    bool isShownInTray() const override;

  private:
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::function<void()> onActivate_;
    bool trayHost_ = false;
};

}  // namespace mirel::desktop
