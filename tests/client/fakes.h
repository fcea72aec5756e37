#pragma once

// Fakes of the agent and of the desktop layers, and a harness that builds an
// application delegate on them. Every fake writes what it is asked into one shared
// journal, so tests can check the order of calls across objects.

#include <QSettings>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/agent_api.h"
#include "client/app_delegate.h"
#include "client/home_window_controller.h"
#include "client/store_lookup.h"
#include "platform/desktop/desktop_services.h"

namespace mirel::testing {

using Journal = std::vector<std::string>;

// The agent, faked. Sign-in results come from threads of the fake's own, as the
// core's do: at once for every accepted AsyncLogin when `loginReply` is set, or
// when the test calls replyFromAnotherThread.
class FakeAgent : public client::AgentApi {
  public:
    struct LoginCall {
        std::string user, password, instanceId;
    };

    explicit FakeAgent(Journal& journal) : journal_(journal) {}
    ~FakeAgent() override;

    std::string SetTimeout(double seconds) override;
    std::string SetStoreDir(const std::string& directory, bool mainApp, std::int64_t port) override;
    std::string SetConfigFilePath(const std::string& path, const std::string& deviceId) override;
    bool AsyncLogin(const std::string& user, const std::string& password,
                    const std::string& instanceId) override;
    std::string Logout() override;
    void AppLog(int level, const std::string& message) override;
    void RegisterLoginCallback(client::LoginCallback* callback) override;
    void RegisterNotificationCallback(client::NotificationCallback* callback) override;
    void RegisterCallback(client::Callback* callback) override;
    bool AsyncLoadVPNConfig() override;
    bool AsyncModifyPassword(const std::string& oldPassword,
                             const std::string& newPassword) override;

    // Hands `json` to the registered receiver of all results from a new thread,
    // through `deliver` (e.g. &client::Callback::HandleLoadVPNConfig).
    void deliverFromAnotherThread(void (client::Callback::*deliver)(const std::string&),
                                  std::string json);

    // Hands `json` to the registered login callback from a new thread.
    void replyFromAnotherThread(std::string json);
    // Waits for every reply thread started so far.
    void joinReplies();

    client::LoginCallback* login = nullptr;
    client::NotificationCallback* notification = nullptr;
    client::Callback* all = nullptr;
    int loadRequests = 0;
    // Answer of Logout.
    std::string logoutReply = R"({"code": 200, "message": "Success"})";
    std::vector<std::string> appLog;
    int logouts = 0;
    std::vector<LoginCall> loginCalls;
    // Old and new password of every AsyncModifyPassword, in order.
    std::vector<std::pair<std::string, std::string>> modifyPasswordCalls;
    // Answer to every accepted sign-in, from another thread; none when empty.
    std::optional<std::string> loginReply;
    // false: AsyncLogin refuses, as the core does without a login callback.
    bool acceptLogins = true;

  private:
    Journal& journal_;
    std::mutex callbackMutex_;
    std::vector<std::thread> replies_;
};

class FakeStatusItem : public desktop::StatusItem {
  public:
    FakeStatusItem(Journal& journal, bool shown) : journal_(journal), shown_(shown) {}
    void setImage(const QIcon& icon) override { hasImage = !icon.isNull(); }
    void addItem(const QString& title, std::function<void()> action) override;
    int itemCount() const override { return int(titles.size()); }
    void setItemTitle(int index, const QString& title) override;
    QString itemTitle(int index) const override;
    void setActivationHandler(std::function<void()> handler) override {
        activate = std::move(handler);
    }
    bool isShownInTray() const override { return shown_; }

    std::vector<QString> titles;
    std::vector<std::function<void()>> actions;
    std::function<void()> activate;
    bool hasImage = false;

  private:
    Journal& journal_;
    bool shown_;
};

class FakeNotifier : public desktop::UserNotifier {
  public:
    explicit FakeNotifier(Journal& journal) : journal_(journal) {}
    void requestAuthorization(std::function<void(const QString&)> done) override;
    void post(const QString& title, const QString& body) override;
    std::vector<std::pair<QString, QString>> posted;

  private:
    Journal& journal_;
};

class FakeSecretStore : public desktop::SecretStore {
  public:
    // Non-empty: reads (or writes) fail with this reason.
    QString readError, writeError;
    ReadResult read(const QString& service, const QString& account) override;
    QString write(const QString& service, const QString& account, const QString& password) override;
    QString remove(const QString& service, const QString& account) override;
    std::map<std::pair<QString, QString>, QString> items;
};

class FakeLoginItems : public desktop::LoginItems {
  public:
    bool isEnabled() const override { return entries > 0; }
    void setEnabled(bool enabled) override { entries = enabled ? entries + 1 : 0; }
    int entries = 0;
};

class FakeStoreDirectory : public desktop::StoreDirectory {
  public:
    Result ensure() override { return result; }
    Result result;
};

class FakeConfigResource : public desktop::ConfigResource {
  public:
    QString path() const override { return configPath; }
    QString configPath;
};

class FakeUrlOpener : public desktop::UrlOpener {
  public:
    bool open(const QUrl& url) override {
        opened.push_back(url);
        return true;
    }
    std::vector<QUrl> opened;
};

class FakePreferredLanguages : public desktop::PreferredLanguages {
  public:
    QStringList list() const override { return languages; }
    QStringList languages{QStringLiteral("zh-Hans")};
};

class FakeStoreLookup : public client::StoreLookup {
  public:
    void get(const QUrl& url, std::function<void(std::optional<QByteArray>)> done) override {
        requested.push_back(url);
        done(reply);
    }
    std::optional<QByteArray> reply;
    std::vector<QUrl> requested;
};

// A main window whose tunnel status the test scripts: stopVPNService moves the
// status to `statusAfterStop` after `stopTakes` polls of connectStatus.
class FakeHomeViewController : public client::HomeViewController {
    Q_OBJECT
  public:
    FakeHomeViewController(client::HomeViewController::Uses uses, Journal& journal)
        : HomeViewController(std::move(uses)), journal_(journal) {}
    int connectStatus() const override;
    void recoverDns() override { journal_.push_back("home.recoverDns"); }
    void stopVPNService() override;
    void accountLogOut() override;
    void setButtonHover(bool) override {}

    int status = client::vpn_status::Disconnected;
    int statusAfterStop = client::vpn_status::Disconnected;
    int stopTakes = 2;  // polls until the stop completes; -1: never

  private:
    Journal& journal_;
    bool stopping_ = false;
    mutable int polls_ = 0;
};

class FakeHomeWindowController : public client::HomeWindowController {
    Q_OBJECT
  public:
    FakeHomeWindowController(client::HomeWindowController::Uses uses, Journal& journal)
        : HomeWindowController(std::move(uses)), journal_(journal) {}
    FakeHomeViewController* fake() {
        return static_cast<FakeHomeViewController*>(mainViewController());
    }

  protected:
    std::unique_ptr<client::HomeViewController> makeMainViewController() override;

  private:
    Journal& journal_;
};

// Everything an application delegate needs, faked, with its settings in a
// temporary file.
struct ShellHarness {
    ShellHarness();
    // Makes the delegate (again, after `reset()`), on the same settings file.
    client::AppDelegate& makeDelegate();
    void reset();
    FakeStatusItem* statusItem() const { return statusItem_; }
    // The main window made by the last goHomeWindow.
    FakeHomeWindowController* home() const;

    Journal journal;
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    FakeAgent agent{journal};
    desktop::DesktopServices services;
    FakeNotifier* notifier = nullptr;
    FakeStoreDirectory* storeDirectory = nullptr;
    FakeConfigResource* config = nullptr;
    FakeUrlOpener* urls = nullptr;
    FakeSecretStore* secrets = nullptr;
    FakePreferredLanguages* languages = nullptr;
    FakeLoginItems* loginItems = nullptr;
    client::ShellSettings shell;
    FakeStoreLookup storeLookup;
    // The main window's tunnel control (none: no tunnel) and whether the main
    // window is the real one instead of the scripted fake.
    client::TunnelControl* tunnelControl = nullptr;
    bool realHomeWindow = false;
    // The agent the delegate talks to; the fake unless a test puts another here.
    client::AgentApi* agentInUse = &agent;
    bool trayShown = true;
    int quits = 0;
    std::unique_ptr<client::AppDelegate> delegate;

  private:
    FakeStatusItem* statusItem_ = nullptr;
};

// Text of the "code" of an apiResponse.
std::string okJson();

}  // namespace mirel::testing
