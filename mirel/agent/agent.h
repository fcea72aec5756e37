#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mirel/agent/agent_channels.h"
#include "mirel/agent/agent_settings.h"
#include "mirel/agent/notification_pump.h"
#include "mirel/agent/store_directory.h"
#include "mirel/agent/tunnel_actions.h"
#include "mirel/base/signal.h"
#include "mirel/base/wait_group.h"
#include "mirel/model/agent_records.h"
#include "mirel/model/api_callbacks.h"
#include "mirel/model/background_tasks.h"
#include "mirel/model/cloud_holders.h"
#include "mirel/model/controller_link.h"
#include "mirel/model/data_plane_host.h"
#include "mirel/model/fsm.h"
#include "mirel/model/loopback_host.h"
#include "mirel/model/loopback_link.h"
#include "mirel/model/outer_event_sink.h"
#include "mirel/model/record_book.h"
#include "mirel/model/redirect_handler.h"
#include "mirel/model/result_channel.h"
#include "mirel/model/tunnel_data_plane.h"
#include "mirel/model/tunnel_info.h"
#include "mirel/model/tunnel_quality_reporter.h"

namespace mirel {

class mirelAgent;
struct configParameters;

// The parts an agent is built from (the process-wide agent's come from
// processComponents, process_wiring.h). Each factory receives the agent under
// construction: it may keep the reference but must not call the agent before
// it returns. An empty entry gets the stand-in that reports "not available"
// (unavailable_components.h: every request fails with a log line; nothing
// pretends to succeed).
struct agentComponents {
    std::function<std::unique_ptr<controllerLink>(mirelAgent&)> controller;
    std::function<std::unique_ptr<loopbackLink>(mirelAgent&)> loopback;
    std::function<std::unique_ptr<tunnelDataPlane>(mirelAgent&)> dataPlane;
    std::function<std::unique_ptr<tunnelQualityReporter>(mirelAgent&)> qualityReporter;
    std::shared_ptr<kestoHolder> kesto;  // null: a holder that never has a client
    std::shared_ptr<lumoHolder> lumo;    // null: a holder that never has a client
};

// The agent: one process's core. It answers the exported operations (same
// names, same JSON results), runs the outer state machine and its actions, and
// owns the record book (records()), the channels (channels(): call guard,
// result codes, logout reply, notification and statistic queues) and the
// callback slots that the controller connection, the loopback link and the data
// plane share.
//
// The process-wide agent is processAgent() (process_agent.h); tests build their
// own with fakes. The components see only narrow interfaces (mirel/model): the
// wiring hands each one the record book, the channels, or the agent's own
// views (outer events, tasks, redirects, linkHost(), planeHost()). Thread-safety:
// every public method may be called from any thread. Destruction waits for the agent's own
// background tasks (watchers, Async forms, fired events), stops the object-storage client
// (shutdown) and the tunnel device, then destroys the components (link first) before the agent's
// state.
//
// The tunnel helper builds no agent: its core is a tunnelHelper
// (mirel/wiring/tunnel_helper.h), which shares the tunnel actions
// (tunnel_actions.h). An agent built without a data plane component, as the
// desktop program's is, refuses the helper's operations at once, before the
// call guard and the outer machine: StartVPN closes the descriptor it was
// handed and answers 55, StopVPN answers 55, and SetStoreDir with the
// main-application flag clear answers 100 and starts nothing. An agent given a
// data plane (tests) walks the helper's path with the shared tunnel actions.
//
// The store directory (SetStoreDir) is the agent's own: it runs setMainStoreDir
// or setExtensionStoreDir (mirel/agent/store_directory.h) with the agent as host,
// which starts the loopback link, the notification pump and the quality reporter.
class mirelAgent final : public outerEventSink, public backgroundTasks, public redirectHandler {
  public:
    explicit mirelAgent(agentComponents components = {}, agentSettings settings = {});
    ~mirelAgent() override;
    mirelAgent(const mirelAgent&) = delete;
    mirelAgent& operator=(const mirelAgent&) = delete;

    // ---- Exported operations (guarded; apiResponse JSON results) ----
    std::string SetStoreDir(const std::string& directory, bool mainApp, std::int64_t port);
    std::string SetConfigFilePath(const std::string& path, const std::string& deviceId);
    std::string SetTimeout(double seconds);
    std::string SetRegionPreference(const std::string& region);
    std::string Login(const std::string& userName, const std::string& password,
                      const std::string& instanceId);
    // Also ends a sign-in still on its way: the Login it overtook answers 53.
    // Once it returns, no notification of the session it ended reaches the
    // notification callback, whatever that session's tasks still raise.
    std::string Logout();
    std::string LoadVPN();
    std::string StartVPN(std::int32_t fd);
    std::string StopVPN();
    std::string ModifyPassword(const std::string& oldPassword, const std::string& newPassword);

    // ---- Asynchronous forms: false (and nothing else) when the slot is empty ----
    bool AsyncLogin(const std::string& userName, const std::string& password,
                    const std::string& instanceId);
    bool AsyncLogout();
    bool AsyncLoadVPNConfig();
    bool AsyncStartVPN(std::int32_t fd);
    bool AsyncStopVPN();
    bool AsyncModifyPassword(const std::string& oldPassword, const std::string& newPassword);

    // ---- Registration: replaces the slot; null empties it ----
    void RegisterCallback(std::shared_ptr<Callback> callback);
    void RegisterLoginCallback(std::shared_ptr<LoginCallback> callback);
    void RegisterLogoutCallback(std::shared_ptr<LogoutCallback> callback);
    void RegisterStartVPNCallback(std::shared_ptr<StartVPNCallback> callback);
    void RegisterStopVPNCallback(std::shared_ptr<StopVPNCallback> callback);
    void RegisterLoadVPNConfigCallback(std::shared_ptr<LoadVPNConfigCallback> callback);
    void RegisterModifyPasswordCallback(std::shared_ptr<ModifyPasswordCallback> callback);
    void RegisterNotificationCallback(std::shared_ptr<NotificationCallback> callback);

    // ---- Utilities (not guarded) ----
    void AppLog(std::int64_t level, const std::string& message);
    std::string GetActiveDevice(const std::string& interfaces, const std::string& listing);

    // ---- Process end ----
    // Ends the object-storage client's requests in flight and waits up to
    // agentSettings::kestoShutdownWait for running ones. Later operations of that
    // client are refused. Run by the process's exit and by the destructor.
    void shutdown();

    // ---- What the agent owns and its parts share ----
    recordBook& records() { return records_; }
    agentChannels& channels() { return channels_; }
    // What the loopback link reaches of this agent (outer events the helper
    // reports, queues, excluded servers, tunnel parameters received).
    loopbackHost& linkHost() { return linkHost_; }
    // What the data plane reaches of this agent (tunnel parameters, log paths,
    // frames to the desktop program).
    dataPlaneHost& planeHost() { return planeHost_; }

    // ---- Outer machine ----
    std::string triggerOuter(const std::string& event, const fsmArgs& args = {}) override;
    std::string outerState() const { return outFM_.state(); }
    // Returns once an outer transition in progress has been applied.
    void syncOuter() const { outFM_.syncWithTrigger(); }

    // ---- Loopback link ----
    // Desktop program (`updateTunnelInfo`, called by "CommonAction(EnableLoadVPN)"
    // before it fires "OuterEvent(LoadVPNSuccess)"): sends the current tunnel
    // parameters to the tunnel helper, now and as the first frame of the next
    // helper connection.
    void updateTunnelInfo();

    // ---- Callback slots, read at the moment of use ----
    std::shared_ptr<NotificationCallback> notificationCallback() const;

    // Seconds Login and LoadVPN wait before 54.
    double apiMaxDelay() const { return apiMaxDelay_.load(); }
    const agentSettings& settings() const { return settings_; }

    // ---- Cloud holders ----
    kestoHolder& kestoClient() { return *kesto_; }
    lumoHolder& lumoClient() { return *lumo_; }

    // ---- Controller redirect (called by the bind-reply handler) ----
    // Stores the new controller and cloud settings, closes the connection
    // (controllerLink::closeConnection, on this thread: never call it from a task
    // that closeConnection waits for) and fires "InnerEvent(Redirect)" on a task.
    void modifyRegion(const redirectInfo& redirect) override;

    // Runs `fn` on a background task counted by the agent (see the destructor).
    void spawnTask(std::string name, std::function<void()> fn) override;

  private:
    // The configuration action: 200, 101 or 103.
    std::string setConfigPath(const std::string& path, const std::string& uuid);
    // Copies a decoded configuration into the records and the cloud holders.
    void init(const configParameters& config);

    // The outer machine's actions run in runOuterAction; a refused event
    // answers with the code its state gives it.
    std::string refuseOuterEvent(const std::string& state, const std::string& event);
    struct outerDelegate final : fsmForwarder<mirelAgent> {
        explicit outerDelegate(mirelAgent& agent)
            : fsmForwarder(agent, &mirelAgent::runOuterAction, &mirelAgent::refuseOuterEvent) {}
    };

    // The answer of a helper's operation in an agent without a data plane: its
    // call line, an error line saying why, and `result`.
    std::string refuseHelperOperation(const std::string& name, std::int64_t result);

    // The frame of every guarded operation: call line, claim, clean-up, ending line.
    std::string guarded(const std::string& name, bool endingWithResult, bool stopFailures,
                        const std::function<std::string()>& work);
    // Starts the time-out watcher of the call waiting on `call`; close the
    // signal when the call ends. The call gets 54 at its time-out at the latest.
    std::shared_ptr<Signal> startTimeoutWatcher(const std::string& name, const std::string& event,
                                                resultChannel::waiter call);

    // Outer actions.
    std::string runOuterAction(const std::string& action, const fsmArgs& args);
    std::string actionLogin(const fsmArgs& args);
    std::string actionLogout();
    std::string actionLoadVPN();
    std::string actionModifyPassword(const fsmArgs& args);
    std::string actionCheckForUpdate(const fsmArgs& args);
    std::string actionStartVPN(const fsmArgs& args);
    std::string actionStopVPN();
    std::string actionTimeout(const std::string& action, const fsmArgs& args);
    std::string actionSetExtensionStore(const fsmArgs& args);
    // What the tunnel actions (tunnel_actions.h) reach of this agent.
    tunnelActionParts tunnelParts();

    // What the store-directory actions and the notification pump need of the agent.
    class serviceHost final : public mainStoreHost,
                              public extensionStoreHost,
                              public notificationSlot {
      public:
        explicit serviceHost(mirelAgent& agent) : agent_(agent) {}
        void setSdkLogFilePath(const std::string& path) override;
        void setAppLogFilePath(const std::string& path) override;
        void setStoreFolder(std::shared_ptr<const OpenFolder> folder) override;
        bool startLoopbackListener() override;
        void fireMainStoreUpdate() override;
        void startNotificationPump() override;
        void startQualityReporter() override;
        void connectToMainApp(int port) override;
        void fireExtensionStoreUpdate() override;
        bool deliverNotification(const std::string& text) override;

      private:
        mirelAgent& agent_;
    };

    // The loopback link's view: outer events, queues and records of the desktop
    // agent; the tunnel parameters (and the running device's keys) of the helper's.
    class linkView final : public loopbackHost {
      public:
        explicit linkView(mirelAgent& agent) : agent_(agent) {}
        std::string triggerOuter(const std::string& event, const fsmArgs& args) override;
        Chan<sessionStatistic>& tunnelStatisticChannel() override;
        notificationQueue& notificationChannel() override;
        void addExcludedServer(const std::string& address, bool deduplicate) override;
        void takeTunnelInfo(const tunnelInfo& info) override;

      private:
        mirelAgent& agent_;
    };

    // The data plane's view: the tunnel parameters and log paths of the record
    // book, and the loopback link for its frames.
    class planeView final : public dataPlaneHost {
      public:
        explicit planeView(mirelAgent& agent) : agent_(agent) {}
        tunnelInfo tunInfo() const override;
        void withTunInfo(const std::function<void(const tunnelInfo&)>& read) const override;
        logInfoGroup logInfo() const override;
        void sendMessageToMainApp(const std::string& payload, std::uint8_t type) override;

      private:
        mirelAgent& agent_;
    };

    // Sends a request and waits for its reply's code, at most requestReplyWait.
    std::int64_t requestAndWait(const std::string& operation,
                                const std::function<std::string()>& send);

    template <typename T>
    std::shared_ptr<T> readSlot(const std::shared_ptr<T>& slot) const {
        std::lock_guard lock(callbackMutex_);
        return slot;
    }
    template <typename T>
    void writeSlot(std::shared_ptr<T>& slot, std::shared_ptr<T> value) {
        std::lock_guard lock(callbackMutex_);
        slot = std::move(value);
    }
    template <typename T>
    bool startAsync(const std::shared_ptr<T>& slot, const char* name,
                    std::function<std::string()> run, void (T::*method)(const std::string&));

    const agentSettings settings_;
    const bool runsTunnel_;
    WaitGroup tasks_;
    agentChannels channels_;
    recordBook records_;

    std::shared_ptr<lumoHolder> lumo_;
    std::shared_ptr<kestoHolder> kesto_;

    mutable std::mutex callbackMutex_;
    std::shared_ptr<LoginCallback> loginBack_;
    std::shared_ptr<LogoutCallback> logoutBack_;
    std::shared_ptr<StartVPNCallback> startVPNBack_;
    std::shared_ptr<StopVPNCallback> stopVPNBack_;
    std::shared_ptr<LoadVPNConfigCallback> loadVPNConfigBack_;
    std::shared_ptr<NotificationCallback> notificationBack_;
    std::shared_ptr<ModifyPasswordCallback> modifyPasswordBack_;
    std::shared_ptr<CheckForUpdateCallback> checkForUpdateBack_;
    std::atomic<double> apiMaxDelay_;

    outerDelegate outerDelegate_{*this};
    fsmMachine outFM_;
    serviceHost serviceHost_{*this};
    linkView linkHost_{*this};
    planeView planeHost_{*this};
    notificationPump pump_{channels_.notificationChannel(), serviceHost_};

    // Built last and destroyed first (by the destructor, in a fixed order): they
    // may hold references to everything above and to each other through the agent.
    std::unique_ptr<controllerLink> controller_;
    std::unique_ptr<loopbackLink> loopback_;
    std::unique_ptr<tunnelDataPlane> dataPlane_;
    std::unique_ptr<tunnelQualityReporter> qualityReporter_;
};

}  // namespace mirel
