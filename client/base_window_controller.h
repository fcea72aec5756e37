#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "client/base_view_controller.h"

class QKeyEvent;
class QMenuBar;

namespace mirel::client {

// Base of the login and main window controllers. It owns one top-level window,
// made on the first read of window() (then windowDidLoad runs), and the window's
// content view controller. Every window carries the main menu's entries, so
// their shortcuts (Ctrl+Q, Ctrl+H, F1, the edit keys) work in it, shows the
// program menu (About, Hide, Quit) as its context menu, and draws the keyboard
// focus ring (FocusRing). Closing the window from its frame hides it, unless a
// close handler is set: the handler then decides (the application delegate uses
// this where closing a window ends the program, so its quit clean-up runs first).
//
// Owned by the application delegate. Main thread only.
class BaseWindowController : public QObject {
    Q_OBJECT
  public:
    // `mainMenu`: the program's menu, whose entries the window carries; it must
    // outlive the controller.
    BaseWindowController(QMenuBar& mainMenu, QString windowName, QObject* parent = nullptr);
    ~BaseWindowController() override;

    // The window, loaded on first read.
    QWidget* window();
    bool isWindowLoaded() const { return window_ != nullptr; }
    // Name of the window's layout ("LoginWindowController", "HomeWindowController").
    const QString& windowName() const { return windowName_; }
    // The key of the window's title.
    const QString& windowTitleKey() const { return titleKey_; }

    // Shows the window, raises it and gives it the keyboard.
    void showWindow();
    // Closes (hides) the window on the program's behalf; the close handler is not asked.
    void close();

    // `handler` runs instead of the hiding when the user closes the window; it
    // answers whether the window may hide.
    void setCloseHandler(std::function<bool()> handler) { closeHandler_ = std::move(handler); }

    BaseViewController* contentViewController() const { return content_.get(); }
    // The context menu shown last (null before the first); it lives until the next.
    QMenu* contextMenu() const { return contextMenu_; }

  protected:
    // After the window is made: titles it and centres it. Derived controllers run
    // this first, then build their content.
    virtual void windowDidLoad();
    // Titles the window with the text of `key`, again after each language change.
    void setWindowTitleKey(const QString& key);
    // Keys the window's children did not consume.
    virtual void keyDown(QKeyEvent* event);
    // Makes `controller` the window's content and shows its view filling the window.
    void setContentViewController(std::unique_ptr<BaseViewController> controller);

  private:
    class Window;
    friend class Window;
    // Answers the window's close request.
    bool windowShouldClose();
    // Opens the program menu at `globalPosition`.
    void showContextMenu(const QPoint& globalPosition);

    QMenuBar& mainMenu_;
    QString windowName_;
    QString titleKey_;
    std::unique_ptr<BaseViewController> content_;
    std::unique_ptr<QWidget> window_;
    std::function<bool()> closeHandler_;
    QPointer<QMenu> contextMenu_;
    bool closingByProgram_ = false;
};

}  // namespace mirel::client
