/*
 * Runs the desktop program's life: at launch it configures the agent, builds the tray item and
 * menu, and shows the login window; later it switches between the login and home windows and leads
 * the quit. One window controller is current at a time, and a switch closes the current window and
 * builds a fresh controller. terminating_, set once by closeApp, blocks further switches and lets
 * windows close. Quitting while the home window is current goes through a QuitCleanup before the
 * quit function runs; otherwise the quit is only queued.
 */
#include "client/app_delegate.h"

#include <QApplication>
#include <QDebug>
#include <QPointer>

#include <QJsonDocument>
#include <QJsonObject>
#include "client/about_box.h"
#include "client/image_named.h"
#include "client/main_menu.h"
#include "client/network_store_lookup.h"
#include "client/quit_cleanup.h"
#include "client/widgets/interface_fonts.h"

namespace mirel::client {

namespace {

const QString kOpenKey = QStringLiteral("打开Corvane网络客户端");
const QString kQuitKey = QStringLiteral("退出Corvane网络客户端");
const QString kNoLogFolderKey = QStringLiteral("无法创建日志目录");
const QString kNoLogFolderTextKey = QStringLiteral("日志目录无法创建说明");

// The "code" of an apiResponse text, or -1 when it has none.
long long codeOf(const std::string& json) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
    // JSON numbers arrive as doubles; {"code": 200} gives 200, while a text "200", a missing code
    // or a non-object gives -1.
    return doc.isObject() && doc.object().value("code").isDouble()
               ? static_cast<long long>(doc.object().value("code").toDouble())
               : -1;
}

// Results of the start-up calls change nothing, but a failure is worth a line.
void logIfFailed(const char* call, const std::string& answer) {
    // A code of -1 counts as a failure, so an unreadable answer is logged too.
    if (codeOf(answer) != 200) {
        qWarning().noquote() << "Start-up:" << call << "answered" << QString::fromStdString(answer);
    }
}

}  // namespace

// bundle_ starts with the first listed language; QList::value(0) gives an empty string when none
// is listed instead of failing.
AppDelegate::AppDelegate(Parts parts, QObject* parent)
    : QObject(parent),
      agent_(parts.agent),
      services_(parts.services),
      shell_(std::move(parts.shell)),
      makeHomeWindow_(std::move(parts.makeHomeWindow)),
      quit_(std::move(parts.quit)),
      storeLookup_(parts.storeLookup),
      tunnelControl_(parts.tunnelControl),
      preferences_(parts.settings, *services_.languages, *services_.loginItems,
                   shell_.bundleIdentifier),
      bundle_(std::make_unique<BundleNew>(services_.languages->list().value(0))) {
    // Every window the delegate makes draws with the program's faces.
    installInterfaceFonts();
    // Each of the three parts falls back to a default when the caller gave none; the own lookup is
    // kept in ownStoreLookup_ so the pointer stays valid.
    if (!makeHomeWindow_) {
        makeHomeWindow_ = [](HomeWindowController::Uses uses) {
            return std::make_unique<HomeWindowController>(std::move(uses));
        };
    }
    if (!quit_)
        quit_ = [] { QCoreApplication::exit(0); };
    if (!storeLookup_) {
        ownStoreLookup_ =
            std::make_unique<NetworkStoreLookup>(shell_.lookupTimeout, shell_.lookupMaxReplyBytes);
        storeLookup_ = ownStoreLookup_.get();
    }
    mainMenu_ = buildMainMenu({[this] { showAbout(); },
                               [this] {
                                   // Hiding acts only on a loaded window, so the menu never forces
                                   // a window to be built.
                                   if (currentWindow_ && currentWindow_->isWindowLoaded())
                                       currentWindow_->window()->hide();
                               },
                               [this] { closeApp(); }});
    // A language change retitles the menu and both tray items.
    connect(bundle_.get(), &BundleNew::languageChanged, this, [this] { updateLanguageForMenu(); });
}

AppDelegate::~AppDelegate() {
    // The agent outlives us: leave it nothing to call.
    agent_.RegisterLoginCallback(nullptr);
    // Only the login and notification slots are emptied here; after them the clean-up goes, then
    // the two window controllers.
    agent_.RegisterNotificationCallback(nullptr);
    cleanup_.reset();
    homeWindow_.reset();
    loginWindow_.reset();
}

void AppDelegate::applicationDidFinishLaunching() {
    services_.notifier->requestAuthorization([](const QString& error) {
        if (error.isEmpty()) {
            qInfo().noquote() << "request authorization succeeded!";
        } else {
            qWarning().noquote() << "request failed" << error;
        }
    });
    // Added in this order, the open item has index 0 and quit index 1, the indexes
    // updateLanguageForMenu retitles.
    statusItem().addItem(kOpenKey, [this] { currentWindowOrderFront(); });
    statusItem().addItem(kQuitKey, [this] { closeApp(); });
    // The agent gets its timeout, directory and configuration before the login window exists, so
    // no login can start earlier.
    initForSDK();

    loginWindow_ = std::make_unique<LoginWindowController>(loginWindowUses());
    currentWindow_ = loginWindow_.get();
    loginWindow_->setCloseHandler([this] { return windowShouldClose(); });
    loginWindow_->showWindow();
}

void AppDelegate::initForSDK() {
    logIfFailed("SetTimeout", agent_.SetTimeout(shell_.agentTimeoutSeconds));
    const desktop::StoreDirectory::Result store = services_.storeDirectory->ensure();
    const QString configPath = services_.config->path();
    const QString uuid = preferences_.deviceUUID();

    if (store.path.isEmpty()) {
        // An empty directory would put the log files at the file system's root.
        // The system's own error is for the log; the user gets it in words.
        qCritical().noquote() << "Start-up: no directory for the log files:" << store.error;
        services_.notifier->post(localizedString(kNoLogFolderKey),
                                 localizedString(kNoLogFolderTextKey));
    } else {
        logIfFailed("SetStoreDir", agent_.SetStoreDir(store.path.toStdString(), true, 0));
    }
    if (configPath.isEmpty())
        qCritical().noquote() << "Start-up: config.json is not installed with the program";
    // The config path goes to the agent even when empty, so its refusal shows in the log.
    logIfFailed("SetConfigFilePath",
                agent_.SetConfigFilePath(configPath.toStdString(), uuid.toStdString()));
}

desktop::StatusItem& AppDelegate::statusItem() {
    // The tray item is built on first use, with its icon and a click handler that raises the
    // current window.
    if (!statusItem_) {
        statusItem_ = services_.makeStatusItem();
        statusItem_->setImage(imageNamed(QStringLiteral("icon_mirel")));
        statusItem_->setActivationHandler([this] { currentWindowOrderFront(); });
    }
    return *statusItem_;
}

void AppDelegate::updateLanguageForMenu() {
    retitleMainMenu(*mainMenu_);
    statusItem().setItemTitle(0, localizedString(kOpenKey));
    statusItem().setItemTitle(1, localizedString(kQuitKey));
}

void AppDelegate::currentWindowOrderFront() {
    if (currentWindow_)
        currentWindow_->showWindow();
}

void AppDelegate::goLoginWindow() {
    if (terminating_) {
        qInfo().noquote() << "Windows: the program is ending; no switch to the login window";
        return;
    }
    // Already on the login window: nothing to rebuild.
    if (currentWindow_ && currentWindow_ == loginWindow_.get())
        return;
    if (currentWindow_)
        currentWindow_->close();
    // The previous login controller goes with its window; the relay drops anything
    // the agent still sends to it.
    loginWindow_ = std::make_unique<LoginWindowController>(loginWindowUses());
    loginWindow_->setCloseHandler([this] { return windowShouldClose(); });
    currentWindow_ = loginWindow_.get();
    loginWindow_->showWindow();
}

void AppDelegate::goLoginWindowAfterRefusal(std::int64_t result) {
    goLoginWindow();
    // Returns when goLoginWindow refused because the program is ending; if the login window was
    // already current, the refusal is shown on that one.
    if (!loginWindow_ || currentWindow_ != loginWindow_.get())
        return;
    // Queued behind the language change that the new window's set-up posted,
    // which starts the form afresh and would take the field marks away.
    QPointer<LoginViewController> login = loginWindow_->mainViewController();
    QMetaObject::invokeMethod(
        this,
        [login, result] {
            // The QPointer is null if the controller was destroyed before the queued call runs.
            if (login)
                login->showRefusal(result);
        },
        Qt::QueuedConnection);
}

void AppDelegate::goHomeWindow() {
    if (terminating_) {
        qInfo().noquote() << "Windows: the program is ending; no switch to the main window";
        return;
    }
    if (currentWindow_ && currentWindow_ == homeWindow_.get())
        return;
    if (currentWindow_)
        currentWindow_->close();
    // makeHomeWindow_ is the caller's factory or the default set in the constructor.
    homeWindow_ = makeHomeWindow_(homeWindowUses());
    // Without a tray item nothing could bring a hidden main window back.
    if (!statusItem().isShownInTray())
        homeWindow_->setCloseHandler([this] { return windowShouldClose(); });
    currentWindow_ = homeWindow_.get();
    homeWindow_->showWindow();
}

void AppDelegate::closeApp() {
    if (terminating_)
        return;
    agent_.AppLog(2, "退出mirel客户端");
    // Set before the clean-up starts, so windowShouldClose returns true and window switches are
    // refused while it runs.
    terminating_ = true;
    applicationWillTerminate([this] { quit_(); });
}

void AppDelegate::applicationShouldHandleReopen() {
    currentWindowOrderFront();
}

bool AppDelegate::windowShouldClose() {
    // Once the clean-up has run, the windows close with the program.
    if (terminating_)
        return true;
    closeApp();
    // The window stays until the program ends.
    return false;
}

void AppDelegate::applicationWillTerminate(std::function<void()> done) {
    if (!homeWindow_ || currentWindow_ != homeWindow_.get()) {
        // Queued, so `done` runs after the current event is handled rather than inside closeApp.
        QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
        return;
    }
    // cleanup_ keeps the clean-up alive until it finishes or the delegate goes.
    cleanup_ = std::make_unique<QuitCleanup>(homeWindow_->mainViewController(), agent_,
                                             shell_.quitTunnelStopBound, shell_.quitPollInterval,
                                             std::move(done));
    cleanup_->start();
}

PreferencePanesManger::Uses AppDelegate::preferencePanes(StoreLookup& lookup) {
    // The window is looked up at each call, so panes attach to whichever window is current then.
    return {shell_, *services_.urls, lookup, AppLogger(agent_),
            [this]() -> QWidget* { return currentWindow_ ? currentWindow_->window() : nullptr; }};
}

LoginWindowController::Uses AppDelegate::loginWindowUses() {
    // Both kinds of window get the same agent, relay, preferences and bundle; only the login
    // window gets the URLs, and only the home window the tunnel control.
    return {*mainMenu_,
            {{agent_, relay_, preferences_, *bundle_},
             *this,
             credentials_,
             *services_.secrets,
             *services_.notifier,
             *services_.urls,
             shell_,
             preferencePanes(*storeLookup_)}};
}

HomeWindowController::Uses AppDelegate::homeWindowUses() {
    return {*mainMenu_,
            {{agent_, relay_, preferences_, *bundle_},
             *this,
             credentials_,
             *services_.secrets,
             *services_.notifier,
             shell_,
             preferencePanes(*storeLookup_),
             tunnelControl_}};
}

void AppDelegate::showAbout() {
    // The box gets no parent when the current window is not loaded; open shows it without blocking
    // the caller, and the box deletes itself on close.
    QWidget* parent =
        currentWindow_ && currentWindow_->isWindowLoaded() ? currentWindow_->window() : nullptr;
    makeAboutBox(parent, shell_.shortVersion)->open();
}

}  // namespace mirel::client
