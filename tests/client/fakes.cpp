/*
 * Stands in for the agent and the desktop layers. Each fake records what it is asked in the shared
 * journal or in its own public fields, and returns fixed or scripted answers. FakeAgent never
 * calls a callback on the caller's thread: login and result replies run on threads it keeps in
 * `replies_`, and a test must join them with joinReplies (the destructor does so too). Those
 * threads read the registered callbacks under `callbackMutex_`, so Register* calls cannot swap a
 * receiver while it is being called. ShellHarness builds every fake, keeps a non-owning pointer to
 * each before handing ownership to `services`, and assembles the AppDelegate from them in
 * makeDelegate.
 */
#include "tests/client/fakes.h"

#include <QTimer>

#include "mirel/model/api_response.h"

namespace mirel::testing {

// The success answer that the setter fakes return, built from code 200 by the shared response
// generator.
std::string okJson() {
    return generateApiResponseByCode(200);
}

// The int cast truncates, so 2.9 seconds is journaled as "agent.SetTimeout(2)".
std::string FakeAgent::SetTimeout(double seconds) {
    journal_.push_back("agent.SetTimeout(" + std::to_string(int(seconds)) + ")");
    return okJson();
}
std::string FakeAgent::SetStoreDir(const std::string& directory, bool mainApp, std::int64_t port) {
    journal_.push_back("agent.SetStoreDir(" + directory + "," + (mainApp ? "true" : "false") + "," +
                       std::to_string(port) + ")");
    return okJson();
}
std::string FakeAgent::SetConfigFilePath(const std::string& path, const std::string& deviceId) {
    journal_.push_back("agent.SetConfigFilePath(" + path + "," + deviceId + ")");
    return okJson();
}
// Joining here keeps reply threads from outliving the mutex and callbacks they use; destroying a
// std::thread that is still joinable would call std::terminate.
FakeAgent::~FakeAgent() {
    joinReplies();
}

bool FakeAgent::AsyncLogin(const std::string& user, const std::string& password,
                           const std::string& instanceId) {
    // The journal gets only the user and gets it even when the login is refused; the password and
    // instance reach `loginCalls` only on acceptance.
    journal_.push_back("agent.AsyncLogin(" + user + ")");
    {
        // Checked under the lock because reply threads read `login` at the same time; refused
        // logins record no call and start no reply.
        std::lock_guard lock(callbackMutex_);
        if (!acceptLogins || login == nullptr)
            return false;
    }
    loginCalls.push_back({user, password, instanceId});
    if (loginReply)
        replyFromAnotherThread(*loginReply);
    return true;
}

void FakeAgent::replyFromAnotherThread(std::string json) {
    // The thread starts at once and owns its copy of the JSON; if `login` has been cleared by the
    // time it runs, the reply is dropped.
    replies_.emplace_back([this, json = std::move(json)] {
        std::lock_guard lock(callbackMutex_);
        if (login)
            login->HandleLogin(json);
    });
}

void FakeAgent::joinReplies() {
    // Must run on the thread that started the replies; clearing afterwards matters, since joining
    // an already joined thread throws std::system_error.
    for (auto& t : replies_) t.join();
    replies_.clear();
}
std::string FakeAgent::Logout() {
    // The reply is `logoutReply` as the test set it, with no parsing or state change beyond the
    // counter.
    journal_.push_back("agent.Logout");
    ++logouts;
    return logoutReply;
}
void FakeAgent::AppLog(int level, const std::string& message) {
    // Stored as "<level> <message>", so level 1 with "hello" becomes "1 hello"; the fixtures strip
    // up to the first space to compare.
    appLog.push_back(std::to_string(level) + " " + message);
}
void FakeAgent::RegisterLoginCallback(client::LoginCallback* callback) {
    std::lock_guard lock(callbackMutex_);
    login = callback;
    // Registering a single-purpose callback clears `all`, so AsyncLoadVPNConfig and
    // AsyncModifyPassword refuse until RegisterCallback is called again.
    all = nullptr;
}
void FakeAgent::RegisterNotificationCallback(client::NotificationCallback* callback) {
    std::lock_guard lock(callbackMutex_);
    notification = callback;
    all = nullptr;
}
void FakeAgent::RegisterCallback(client::Callback* callback) {
    journal_.push_back(callback ? "agent.RegisterCallback" : "agent.RegisterCallback(null)");
    std::lock_guard lock(callbackMutex_);
    all = callback;
    // One object then receives logins, notifications and every other result.
    login = callback;
    notification = callback;
}
bool FakeAgent::AsyncLoadVPNConfig() {
    journal_.push_back("agent.AsyncLoadVPNConfig");
    std::lock_guard lock(callbackMutex_);
    // Without a receiver for all results the request is refused and not counted in `loadRequests`.
    if (!all)
        return false;
    ++loadRequests;
    return true;
}
bool FakeAgent::AsyncModifyPassword(const std::string& oldPassword,
                                    const std::string& newPassword) {
    journal_.push_back("agent.AsyncModifyPassword");
    // Recorded before the receiver check, so even a refused change appears in
    // `modifyPasswordCalls`.
    modifyPasswordCalls.emplace_back(oldPassword, newPassword);
    std::lock_guard lock(callbackMutex_);
    return all != nullptr;
}
void FakeAgent::deliverFromAnotherThread(void (client::Callback::*deliver)(const std::string&),
                                         std::string json) {
    // Same pattern as replyFromAnotherThread, but calls the chosen member function on `all`, so
    // one helper serves every result kind.
    replies_.emplace_back([this, deliver, json = std::move(json)] {
        std::lock_guard lock(callbackMutex_);
        if (all)
            (all->*deliver)(json);
    });
}

void FakeStatusItem::addItem(const QString& title, std::function<void()> action) {
    journal_.push_back("tray.addItem(" + title.toStdString() + ")");
    titles.push_back(title);
    actions.push_back(std::move(action));
}
void FakeStatusItem::setItemTitle(int index, const QString& title) {
    // Out-of-range indexes are ignored, as itemTitle answers them with an empty title.
    if (index >= 0 && index < itemCount())
        titles[std::size_t(index)] = title;
}
QString FakeStatusItem::itemTitle(int index) const {
    return index >= 0 && index < itemCount() ? titles[std::size_t(index)] : QString();
}

void FakeNotifier::requestAuthorization(std::function<void(const QString&)> done) {
    journal_.push_back("notifier.requestAuthorization");
    // The answer (an empty error text) comes from the event loop after the call returns, so
    // callers only see it once events are processed.
    QTimer::singleShot(0, [done = std::move(done)] { done(QString()); });
}
void FakeNotifier::post(const QString& title, const QString& body) {
    journal_.push_back("notifier.post(" + title.toStdString() + ")");
    posted.emplace_back(title, body);
}

desktop::SecretStore::ReadResult FakeSecretStore::read(const QString& service,
                                                       const QString& account) {
    // A set `readError` wins over any stored item.
    if (!readError.isEmpty())
        return {std::nullopt, readError};
    auto it = items.find({service, account});
    // An absent item yields a default-constructed result, unlike the error case, which carries a
    // reason.
    if (it == items.end())
        return {};
    return {it->second, {}};
}
QString FakeSecretStore::write(const QString& service, const QString& account,
                               const QString& password) {
    if (!writeError.isEmpty())
        return writeError;
    items[{service, account}] = password;
    return {};
}
QString FakeSecretStore::remove(const QString& service, const QString& account) {
    // Removing an absent item is not an error; remove has no scripted failure.
    items.erase({service, account});
    return {};
}

int FakeHomeViewController::connectStatus() const {
    // Polls count only while a stop is pending and `stopTakes` is not -1. With `stopTakes` 2 the
    // first two polls return `status` and the third returns `statusAfterStop`.
    if (stopping_ && stopTakes >= 0 && ++polls_ > stopTakes) {
        // connectStatus is a const override, but the scripted switch has to persist across polls.
        const_cast<FakeHomeViewController*>(this)->status = statusAfterStop;
        const_cast<FakeHomeViewController*>(this)->stopping_ = false;
    }
    return status;
}
void FakeHomeViewController::stopVPNService() {
    journal_.push_back("home.stopVPNService");
    stopping_ = true;
}
void FakeHomeViewController::accountLogOut() {
    journal_.push_back("home.accountLogOut");
    // Logout goes through the agent held by the base class, then the window switches straight to
    // the login window.
    agent_.Logout();
    windows_.goLoginWindow();
}

std::unique_ptr<client::HomeViewController> FakeHomeWindowController::makeMainViewController() {
    return std::make_unique<FakeHomeViewController>(contentUses_, journal_);
}

ShellHarness::ShellHarness() {
    // The settings file lives in the temporary directory and outlives reset, so a rebuilt delegate
    // sees what the previous one wrote.
    settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
    // Each call replaces `statusItem_`; `trayShown` is read when the item is made, so set it
    // before the delegate asks for one.
    services.makeStatusItem = [this] {
        auto item = std::make_unique<FakeStatusItem>(journal, trayShown);
        statusItem_ = item.get();
        return item;
    };
    // The raw pointer is kept before ownership moves into `services`, so tests can script and
    // inspect the fake afterwards.
    auto notifierPtr = std::make_unique<FakeNotifier>(journal);
    notifier = notifierPtr.get();
    services.notifier = std::move(notifierPtr);
    auto secretStore = std::make_unique<FakeSecretStore>();
    secrets = secretStore.get();
    services.secrets = std::move(secretStore);
    auto login = std::make_unique<FakeLoginItems>();
    loginItems = login.get();
    services.loginItems = std::move(login);
    auto store = std::make_unique<FakeStoreDirectory>();
    store->result = {dir.filePath("state"), {}};
    storeDirectory = store.get();
    services.storeDirectory = std::move(store);
    auto cfg = std::make_unique<FakeConfigResource>();
    cfg->configPath = dir.filePath("config.json");
    config = cfg.get();
    services.config = std::move(cfg);
    auto opener = std::make_unique<FakeUrlOpener>();
    urls = opener.get();
    services.urls = std::move(opener);
    auto langs = std::make_unique<FakePreferredLanguages>();
    languages = langs.get();
    services.languages = std::move(langs);

    shell.bundleIdentifier = QStringLiteral("com.example.velmora");
    shell.shortVersion = QStringLiteral("2.2.1");
    shell.lookupHost = QStringLiteral("lookup.example.com");
    shell.storeHost = QStringLiteral("store.example.com");
    shell.storeId = QStringLiteral("1234567");
    shell.agreementUrl = QStringLiteral("https://agreement.example.com/velmora.html");
    shell.quitTunnelStopBound = std::chrono::milliseconds(300);
    shell.quitPollInterval = std::chrono::milliseconds(10);
}

client::AppDelegate& ShellHarness::makeDelegate() {
    // `tunnelControl` and `agentInUse` are copied at construction, while `realHomeWindow` is read
    // each time a home window is made.
    delegate = std::make_unique<client::AppDelegate>(client::AppDelegate::Parts{
        *agentInUse, services, *settings, shell,
        [this](client::HomeWindowController::Uses uses)
            -> std::unique_ptr<client::HomeWindowController> {
            if (realHomeWindow)
                return std::make_unique<client::HomeWindowController>(std::move(uses));
            return std::make_unique<FakeHomeWindowController>(std::move(uses), journal);
        },
        [this] {
            // The quit request is recorded and counted instead of ending the process.
            journal.push_back("quit");
            ++quits;
        },
        &storeLookup, tunnelControl});
    return *delegate;
}

void ShellHarness::reset() {
    // The delegate goes first; `statusItem_` is cleared so statusItem() reports none until the
    // next delegate makes one.
    delegate.reset();
    statusItem_ = nullptr;
}

FakeHomeWindowController* ShellHarness::home() const {
    // Null while no delegate exists.
    return delegate ? static_cast<FakeHomeWindowController*>(delegate->homeWindow()) : nullptr;
}

}  // namespace mirel::testing
