/*
 * Implements the base of the window controllers. window() builds the top-level Window once, with
 * an empty zero-margin layout, the main menu's actions and a focus ring, then runs windowDidLoad.
 * setContentViewController puts the content's view in that layout, sizes the window to at least
 * the view's minimum and centres it on the primary screen. The nested Window hands close requests,
 * leftover keys, context-menu requests and language changes back to its controller. The controller
 * answers closes through closingByProgram_ and the close handler.
 */
#include "client/base_window_controller.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "client/bundle_new.h"
#include "client/main_menu.h"
#include "client/widgets/focus_ring.h"

namespace mirel::client {

// The top-level window: forwards its close requests and unconsumed keys.
class BaseWindowController::Window : public QWidget {
  public:
    explicit Window(BaseWindowController& owner) : owner_(owner) {}

  protected:
    void closeEvent(QCloseEvent* event) override {
        // Ignoring the event keeps the window shown. Accepting it lets Qt hide the window, since
        // nothing here sets it to delete on close.
        if (owner_.windowShouldClose()) {
            event->accept();
        } else {
            event->ignore();
        }
    }
    void keyPressEvent(QKeyEvent* event) override { owner_.keyDown(event); }
    void contextMenuEvent(QContextMenuEvent* event) override {
        owner_.showContextMenu(event->globalPos());
        event->accept();
    }
    void changeEvent(QEvent* event) override {
        // A window without a title key keeps its title. Otherwise the title is looked up again in
        // the language just installed.
        if (event->type() == QEvent::LanguageChange && !owner_.titleKey_.isEmpty()) {
            setWindowTitle(localizedString(owner_.titleKey_));
        }
        QWidget::changeEvent(event);
    }

  private:
    BaseWindowController& owner_;
};

BaseWindowController::BaseWindowController(QMenuBar& mainMenu, QString windowName, QObject* parent)
    : QObject(parent), mainMenu_(mainMenu), windowName_(std::move(windowName)) {}

BaseWindowController::~BaseWindowController() {
    // The content's view sits in the window: the controller goes first, taking it along.
    content_.reset();
    window_.reset();
}

QWidget* BaseWindowController::window() {
    if (!window_) {
        window_ = std::make_unique<Window>(*this);
        window_->setObjectName(windowName_);
        // The layout stays empty until setContentViewController adds the content's view, and zero
        // margins let that view fill the window.
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The menu bar is never shown on this desktop: its shortcuts live here.
        window_->addActions(windowActions(mainMenu_));
        new FocusRing(window_.get());
        windowDidLoad();
    }
    return window_.get();
}

void BaseWindowController::windowDidLoad() {
    setWindowTitleKey(QStringLiteral("Corvane网络客户端"));
}

void BaseWindowController::setWindowTitleKey(const QString& key) {
    titleKey_ = key;
    window()->setWindowTitle(localizedString(key));
}

void BaseWindowController::keyDown(QKeyEvent* event) {
    event->ignore();
}

void BaseWindowController::setContentViewController(
    std::unique_ptr<BaseViewController> controller) {
    content_ = std::move(controller);
    QWidget* view = content_->view();
    window()->layout()->addWidget(view);
    // Example: a size hint of 400×300 and a view minimum of 480×200 give a window of 480×300.
    window_->resize(window_->sizeHint().expandedTo(view->minimumSize()));
    // Without a primary screen the window keeps Qt's default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
}

void BaseWindowController::showWindow() {
    QWidget* w = window();
    w->show();
    w->raise();
    w->activateWindow();
}

void BaseWindowController::close() {
    if (!window_)
        return;
    // The flag is raised only around this close call. This close therefore passes
    // windowShouldClose without asking the handler, while a later close by the user still asks it.
    closingByProgram_ = true;
    window_->close();
    closingByProgram_ = false;
}

void BaseWindowController::showContextMenu(const QPoint& globalPosition) {
    // The previous menu is removed once control is back in the event loop. The QPointer is already
    // null if that menu deleted itself on close.
    if (contextMenu_)
        contextMenu_->deleteLater();
    contextMenu_ = new QMenu(window_.get());
    contextMenu_->setAttribute(Qt::WA_DeleteOnClose);
    contextMenu_->addActions(programActions(mainMenu_));
    contextMenu_->popup(globalPosition);
}

bool BaseWindowController::windowShouldClose() {
    // A close made by the program, or a close on a window with no handler, always lets the window
    // hide.
    if (closingByProgram_ || !closeHandler_)
        return true;
    return closeHandler_();
}

}  // namespace mirel::client
