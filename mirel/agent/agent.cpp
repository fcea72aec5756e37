/*
 * Implements the agent's API operations. Most of them run inside the call guard and fire an event
 * on the outer state machine outFM_. That machine calls back into runOuterAction, which dispatches
 * to action methods by name. The action methods drive the controller through inner events and
 * block on a result queue from the code channel; a timeout watcher task ends a wait that takes too
 * long. The Async forms run the same operations on tracked tasks and hand the result to whichever
 * callback is registered when they finish. linkView, planeView and serviceHost give the other
 * components narrow access to the agent's records, channels and machine.
 */
#include "mirel/agent/agent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "mirel/agent/action_args.h"
#include "mirel/agent/active_device.h"
#include "mirel/agent/config_file.h"
#include "mirel/agent/outer_machine.h"
#include "mirel/agent/tunnel_actions.h"
#include "mirel/agent/unavailable_components.h"
#include "mirel/base/json_writer.h"
#include "mirel/base/logger.h"
#include "mirel/base/spawn.h"
#include "mirel/base/unique_fd.h"
#include "mirel/base/util.h"
#include "mirel/model/api_response.h"

namespace mirel {
namespace {

// A configuration file is a few hundred bytes; anything this large is not one.
constexpr std::size_t kMaxConfigFileSize = 4 * 1024 * 1024;

// Turns a result code into the API's response text. Several places compare against
// response(code::Success) to tell whether an event was accepted.
std::string response(std::int64_t result) {
    return generateApiResponseByCode(result);
}

// Reads a whole configuration file; false and the reason in `error` on failure.
bool readFile(int fd, std::string& out, std::string& error) {
    // The file is read in 4 KiB blocks until read returns 0.
    char block[4096];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported as a failure.
            if (errno == EINTR)
                continue;
            error = std::strerror(errno);
            return false;
        }
        if (n == 0)
            return true;
        out.append(block, static_cast<std::size_t>(n));
        // The size is checked after each append, so at most one block past 4 MiB is buffered
        // before reading stops. A file of exactly 4 MiB passes.
        if (out.size() > kMaxConfigFileSize) {
            error = "file is larger than 4 MiB";
            return false;
        }
    }
}

}  // namespace

// runsTunnel_ depends only on whether a data-plane factory was supplied. A null lumo or kesto
// client is replaced by the "No" variants. Each component factory receives the agent itself, and a
// missing factory falls back to the makeUnavailable variant.
mirelAgent::mirelAgent(agentComponents components, agentSettings settings)
    : settings_(settings),
      runsTunnel_(static_cast<bool>(components.dataPlane)),
      lumo_(components.lumo ? std::move(components.lumo) : makeNoLumoClient()),
      kesto_(components.kesto ? std::move(components.kesto) : makeNoKestoClient()),
      apiMaxDelay_(settings.apiMaxDelaySeconds),
      outFM_(std::string(kOuterInitialState), outerTransitions(), outerDelegate_) {
    controller_ =
        components.controller ? components.controller(*this) : makeUnavailableController(channels_);
    loopback_ = components.loopback ? components.loopback(*this) : makeUnavailableLoopback();
    dataPlane_ = components.dataPlane ? components.dataPlane(*this) : makeUnavailableDataPlane();
    qualityReporter_ = components.qualityReporter ? components.qualityReporter(*this)
                                                  : makeUnavailableQualityReporter(channels_);
}

mirelAgent::~mirelAgent() {
    // Every task started through spawnTask captures `this`, so all of them must finish before any
    // member is torn down.
    tasks_.wait();
    shutdown();
    // The device's tasks report through the link, and the link's reader rebuilds
    // the device's keys: stop the device, then the link, and only then free both.
    dataPlane_->turnOff();
    loopback_.reset();
    qualityReporter_.reset();
    controller_.reset();
    dataPlane_.reset();
}

void mirelAgent::shutdown() {
    // kesto_->shutdown is given kestoShutdownWait. When it returns false, the upload is only
    // logged and destruction continues.
    if (!kesto_->shutdown(settings_.kestoShutdownWait))
        logMessage(LogError, "Agent: object-storage upload still running at shutdown");
}

void mirelAgent::spawnTask(std::string name, std::function<void()> fn) {
    // The count is raised before the task exists, so a concurrent tasks_.wait() cannot miss it.
    tasks_.add();
    try {
        spawnDetached(std::move(name), [this, fn = std::move(fn)] {
            // The guard calls done() when the lambda exits, even if `fn` throws.
            struct done {
                WaitGroup& group;
                ~done() { group.done(); }
            } finish{tasks_};
            fn();
        });
    } catch (...) {
        // When the task could not be started, the count raised above is taken back before the
        // exception propagates.
        tasks_.done();
        throw;
    }
}

// ---------------------------------------------------------------- guard frame

std::string mirelAgent::guarded(const std::string& name, bool endingWithResult, bool stopFailures,
                                const std::function<std::string()>& work) {
    // Every guarded operation passes through the same call guard from channels_, together with its
    // name and both flags.
    return runGuarded(channels_.callGuard(), name, endingWithResult, stopFailures, work);
}

std::shared_ptr<Signal> mirelAgent::startTimeoutWatcher(const std::string& name,
                                                        const std::string& event,
                                                        resultChannel::waiter call) {
    // The returned signal is closed by callEnd when the waiting call returns, and that closing is
    // what stops this watcher early.
    auto ended = std::make_shared<Signal>();
    // The delay is read once, when the watcher starts, so SetTimeout affects only later calls.
    // Example: 2.5 seconds gives 2'500'000'000 ns.
    const auto delay =
        std::chrono::nanoseconds(static_cast<std::int64_t>(apiMaxDelay_.load() * 1'000'000'000.0));
    const auto grace = settings_.timeoutGrace;
    spawnTask("API watcher(" + name + ")", [this, ended, delay, grace, name, event, call] {
        if (ended->wait_for(delay))
            return;
        if (ended->closed())
            return;  // the call ended right at the deadline
        logMessagef(LogDebug, "API: %s timeout", name.c_str());
        // The event carries the Timeout code. It counts as accepted only when the machine answers
        // exactly the Success response, which is what actionTimeout returns.
        const bool accepted =
            outFM_.trigger(event, {std::int64_t{code::Timeout}}) == response(code::Success);
        // The time-out event normally ends the connection, which answers the call
        // after the outer state has moved. Whatever else was called meanwhile
        // (the event refused, the connection already gone), the call still ends:
        // at once when refused, else after a short grace.
        if (accepted && ended->wait_for(grace))
            return;
        // The call's queue gets Timeout directly only when it has not already ended, and the
        // message is logged only when the push succeeded.
        if (!ended->closed() && call->try_push(code::Timeout))
            logMessagef(LogInfo, "API: %s answered 54 by its watcher", name.c_str());
    });
    return ended;
}

namespace {
// Tells a waiting call's watcher that the call has ended, on every path.
struct callEnd {
    // The watcher's shared signal. The destructor closes it on every return path of the waiting
    // action, including an exception.
    std::shared_ptr<Signal> signal;
    ~callEnd() { signal->close(); }
};
}  // namespace

// ---------------------------------------------------------------- operations

std::string mirelAgent::refuseHelperOperation(const std::string& name, std::int64_t result) {
    // A refused helper operation is logged both as called and as refused, then answered with the
    // given code and no state change.
    logMessagef(LogDebug, "API: %s has been Called", name.c_str());
    logMessagef(LogError,
                "API: %s is the tunnel helper's operation, refused: this program runs no tunnel",
                name.c_str());
    return response(result);
}

// The main-app store fires an event carrying just the directory text. The extension store fires
// one with two arguments: the folder from OpenFolder::open and the port.
std::string mirelAgent::SetStoreDir(const std::string& directory, bool mainApp, std::int64_t port) {
    // The helper's store would connect this program to a loopback port as a helper,
    // with a watchdog and a tunnel state that are not this program's.
    if (!mainApp && !runsTunnel_)
        return refuseHelperOperation("SetStoreDir", code::InvalidStoreDir);
    return guarded("SetStoreDir", false, true, [&] {
        if (mainApp)
            return outFM_.trigger("OuterEvent(TrySetMainStore)", {directory});
        return outFM_.trigger("OuterEvent(TrySetExtensionStore)",
                              {OpenFolder::open(directory), port});
    });
}

std::string mirelAgent::SetConfigFilePath(const std::string& path, const std::string& deviceId) {
    return guarded("SetConfigFilePath", false, true, [&] {
        return outFM_.trigger("OuterEvent(TrySetConfigPath)", {path, deviceId});
    });
}

// A new delay applies only to watchers started after this call, because startTimeoutWatcher reads
// apiMaxDelay_ when it starts.
std::string mirelAgent::SetTimeout(double seconds) {
    return guarded("SetTimeout", true, false, [&] {
        // Written so that NaN falls outside.
        if (!(seconds >= settings_.minApiDelaySeconds && seconds <= settings_.maxApiDelaySeconds))
            return response(code::InvalidDelay);
        apiMaxDelay_.store(seconds);
        return response(code::Success);
    });
}

std::string mirelAgent::SetRegionPreference(const std::string& region) {
    return guarded("SetRegionPreference", true, false, [&] {
        // Only the device record changes, with no event and no check on the region text.
        records_.updateDeviceInfo(
            [&](deviceInfoGroup& device) { device.regionPreference = region; });
        return response(code::Success);
    });
}

std::string mirelAgent::Login(const std::string& userName, const std::string& password,
                              const std::string& instanceId) {
    // runGuarded is called directly here instead of through guarded, because the work needs the
    // admission claim. Its ticket becomes the fourth argument, which actionLogin reads back with
    // integerArg and checks with holds().
    return runGuarded(
        channels_.callGuard(), "Login", true, true, [&](const apiCallGuard::claim& admitted) {
            // The admission tells the action whether a Logout overtook
            // the call before it could be cancelled.
            return outFM_.trigger(
                "OuterEvent(TryLogin)",
                {userName, password, instanceId, static_cast<std::int64_t>(admitted.ticket)});
        });
}

std::string mirelAgent::Logout() {
    return guarded("Logout", true, true, [&] {
        // The Logins waiting now learn first that they are cancelled: whichever
        // way their sign-in goes from here (not yet started, or done just after
        // the state below was read), it ends signed out and never answers 200.
        const bool cancelledLogin = channels_.codeChannel().cancel("Login");
        std::string answer = outFM_.trigger("OuterEvent(TryLogout)");
        // Refused in Init or Broken, nobody is signed in, but a Login it overtook
        // may still wait on a connection that is being made. Left running, that
        // attempt holds the controller link and every later Login joins it, up to
        // its time-out; so the sign-in ends here, as a logout ends a session. A
        // connection not yet begun is never made (the link's connect step asks).
        if (answer != response(code::Success) && cancelledLogin) {
            logMessage(LogInfo, "API: Logout cancels the sign-in in progress");
            controller_->triggerInner("InnerEvent(Failed)", {std::int64_t{code::CancelByLogout}});
            outFM_.syncWithTrigger();
        }
        return answer;
    });
}

std::string mirelAgent::LoadVPN() {
    return guarded("LoadVPN", true, true, [&] { return outFM_.trigger("OuterEvent(TryLoadVPN)"); });
}

std::string mirelAgent::StartVPN(std::int32_t fd) {
    // Only a descriptor of 0 or more is closed. When the operation is accepted, the descriptor
    // travels as the event's int32 argument, which integerArg widens.
    if (!runsTunnel_) {
        // The descriptor was handed over with the call: a refusal must not leak it.
        if (fd >= 0)
            ::close(fd);
        return refuseHelperOperation("StartVPN", code::UnknownBug);
    }
    return guarded("StartVPN", true, true,
                   [&] { return outFM_.trigger("OuterEvent(TryStartVPN)", {fd}); });
}

std::string mirelAgent::StopVPN() {
    // The tunnel runs in the helper: stopping here would only move this program's
    // outer machine out of Tunnel while the helper's tunnel goes on.
    if (!runsTunnel_)
        return refuseHelperOperation("StopVPN", code::UnknownBug);
    return guarded("StopVPN", true, true, [&] { return outFM_.trigger("OuterEvent(TryStopVPN)"); });
}

std::string mirelAgent::ModifyPassword(const std::string& oldPassword,
                                       const std::string& newPassword) {
    return guarded("ModifyPassword", true, true, [&] {
        // The user name comes from the records at call time, not from the caller; it is whatever
        // the last Login stored.
        return outFM_.trigger("OuterEvent(TryModifyPassword)",
                              {records_.userInfo().userName, oldPassword, newPassword});
    });
}

// ---------------------------------------------------------------- async forms

template <typename T>
bool mirelAgent::startAsync(const std::shared_ptr<T>& slot, const char* name,
                            std::function<std::string()> run,
                            void (T::*method)(const std::string&)) {
    // Nothing is started when no receiver is registered at the start, and the caller is told so by
    // the false return.
    if (!readSlot(slot))
        return false;
    // `slot` is a member captured by reference. The destructor waits for all tasks, so the
    // reference outlives the task.
    spawnTask(name, [this, &slot, name, run = std::move(run), method] {
        const std::string result = run();
        // The receiver is the one registered when the operation ends.
        const auto receiver = readSlot(slot);
        if (!receiver) {
            logMessage(LogError, std::string("API: ") + name +
                                     " ended but its callback was removed, result dropped -- " +
                                     jsonOnOneLine(result));
            return;
        }
        ((*receiver).*method)(result);
    });
    return true;
}

bool mirelAgent::AsyncLogin(const std::string& userName, const std::string& password,
                            const std::string& instanceId) {
    // The strings are captured by value because the task may run after the caller's arguments are
    // gone.
    return startAsync(
        loginBack_, "AsyncLogin",
        [this, userName, password, instanceId] { return Login(userName, password, instanceId); },
        &LoginCallback::HandleLogin);
}

bool mirelAgent::AsyncLogout() {
    return startAsync(
        logoutBack_, "AsyncLogout", [this] { return Logout(); }, &LogoutCallback::HandleLogout);
}

bool mirelAgent::AsyncLoadVPNConfig() {
    return startAsync(
        loadVPNConfigBack_, "AsyncLoadVPNConfig", [this] { return LoadVPN(); },
        &LoadVPNConfigCallback::HandleLoadVPNConfig);
}

bool mirelAgent::AsyncStartVPN(std::int32_t fd) {
    return startAsync(
        startVPNBack_, "AsyncStartVPN", [this, fd] { return StartVPN(fd); },
        &StartVPNCallback::HandleStartVPN);
}

bool mirelAgent::AsyncStopVPN() {
    return startAsync(
        stopVPNBack_, "AsyncStopVPN", [this] { return StopVPN(); },
        &StopVPNCallback::HandleStopVPN);
}

bool mirelAgent::AsyncModifyPassword(const std::string& oldPassword,
                                     const std::string& newPassword) {
    return startAsync(
        modifyPasswordBack_, "AsyncModifyPassword",
        [this, oldPassword, newPassword] { return ModifyPassword(oldPassword, newPassword); },
        &ModifyPasswordCallback::HandleModifyPassword);
}

// ---------------------------------------------------------------- registration

void mirelAgent::RegisterCallback(std::shared_ptr<Callback> callback) {
    // One object fills all seven slots in a single locked section, while the single-slot
    // registrations below each go through writeSlot.
    std::lock_guard lock(callbackMutex_);
    loginBack_ = callback;
    logoutBack_ = callback;
    startVPNBack_ = callback;
    stopVPNBack_ = callback;
    loadVPNConfigBack_ = callback;
    modifyPasswordBack_ = callback;
    notificationBack_ = callback;
}

void mirelAgent::RegisterLoginCallback(std::shared_ptr<LoginCallback> callback) {
    writeSlot(loginBack_, std::move(callback));
}
void mirelAgent::RegisterLogoutCallback(std::shared_ptr<LogoutCallback> callback) {
    writeSlot(logoutBack_, std::move(callback));
}
void mirelAgent::RegisterStartVPNCallback(std::shared_ptr<StartVPNCallback> callback) {
    writeSlot(startVPNBack_, std::move(callback));
}
void mirelAgent::RegisterStopVPNCallback(std::shared_ptr<StopVPNCallback> callback) {
    writeSlot(stopVPNBack_, std::move(callback));
}
void mirelAgent::RegisterLoadVPNConfigCallback(std::shared_ptr<LoadVPNConfigCallback> callback) {
    writeSlot(loadVPNConfigBack_, std::move(callback));
}
void mirelAgent::RegisterModifyPasswordCallback(std::shared_ptr<ModifyPasswordCallback> callback) {
    writeSlot(modifyPasswordBack_, std::move(callback));
}
void mirelAgent::RegisterNotificationCallback(std::shared_ptr<NotificationCallback> callback) {
    writeSlot(notificationBack_, std::move(callback));
}

// Null when no notification receiver is registered.
std::shared_ptr<NotificationCallback> mirelAgent::notificationCallback() const {
    return readSlot(notificationBack_);
}

// ---------------------------------------------------------------- utilities

void mirelAgent::AppLog(std::int64_t level, const std::string& message) {
    // Each known level is passed to the app logger. When that logger reports failure, a note goes
    // to the agent's own log instead. Any other level drops the message and logs an error.
    switch (level) {
        case LogError:
            if (!appLogMessage(LogError, message))
                logMessage(LogError,
                           "App try to log an error level message but error logger is not init");
            return;
        case LogInfo:
            if (!appLogMessage(LogInfo, message))
                logMessage(LogInfo,
                           "App try to log an info level message but info logger is not init");
            return;
        case LogDebug:
            if (!appLogMessage(LogDebug, message))
                logMessage(LogError,
                           "App try to log an debug level message but debug logger is not init");
            return;
        default:
            logMessage(LogError, "App try to an message but pass a wrong log level");
    }
}

std::string mirelAgent::GetActiveDevice(const std::string& interfaces, const std::string& listing) {
    // 13 is the 12-byte "interfaces: " label plus at least one byte of names, the same bound
    // activeServices applies.
    if (interfaces.size() < 13)
        return {};
    std::string result = activeServices(interfaces, listing);
    // The result is also printed on standard output with a line feed and flushed at once, then
    // returned.
    std::fwrite(result.data(), 1, result.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return result;
}

// ---------------------------------------------------------------- loopback link

void mirelAgent::updateTunnelInfo() {
    // The loopback link gets a copy of the current tunnel record.
    loopback_->updateTunnelInfo(records_.tunInfo());
}

std::string mirelAgent::linkView::triggerOuter(const std::string& event, const fsmArgs& args) {
    // The link fires outer events through the agent's own triggerOuter, so its calls reach the
    // same machine as API calls.
    return agent_.triggerOuter(event, args);
}
Chan<sessionStatistic>& mirelAgent::linkView::tunnelStatisticChannel() {
    return agent_.channels_.tunnelStatisticChannel();
}
notificationQueue& mirelAgent::linkView::notificationChannel() {
    return agent_.channels_.notificationChannel();
}
void mirelAgent::linkView::addExcludedServer(const std::string& address, bool deduplicate) {
    agent_.records_.addExcludedServer(address, deduplicate);
}
void mirelAgent::linkView::takeTunnelInfo(const tunnelInfo& info) {
    // The free takeTunnelInfo receives both the records and the data plane, so one call updates
    // each of them.
    mirel::takeTunnelInfo(agent_.records_, *agent_.dataPlane_, info);
}

// ---------------------------------------------------------------- data plane

tunnelInfo mirelAgent::planeView::tunInfo() const {
    // Returns a copy. withTunInfo below lets a reader see the record without copying it.
    return agent_.records_.tunInfo();
}
void mirelAgent::planeView::withTunInfo(const std::function<void(const tunnelInfo&)>& read) const {
    agent_.records_.withTunInfo(read);
}
logInfoGroup mirelAgent::planeView::logInfo() const {
    return agent_.records_.logInfo();
}
// The data plane reaches the main app only through the loopback link.
void mirelAgent::planeView::sendMessageToMainApp(const std::string& payload, std::uint8_t type) {
    agent_.loopback_->sendMessageToMainApp(payload, type);
}

// ---------------------------------------------------------------- store directory

void mirelAgent::serviceHost::setSdkLogFilePath(const std::string& path) {
    // Each setter changes one field of the log record through updateLogInfo.
    agent_.records_.updateLogInfo([&](logInfoGroup& log) { log.sdkLogFilePath = path; });
}
void mirelAgent::serviceHost::setStoreFolder(std::shared_ptr<const OpenFolder> folder) {
    agent_.records_.updateLogInfo([&](logInfoGroup& log) { log.storeFolder = std::move(folder); });
}
void mirelAgent::serviceHost::setAppLogFilePath(const std::string& path) {
    agent_.records_.updateLogInfo([&](logInfoGroup& log) { log.appLogFilePath = path; });
}
bool mirelAgent::serviceHost::startLoopbackListener() {
    return agent_.loopback_->listen();
}
void mirelAgent::serviceHost::fireMainStoreUpdate() {
    // Fired after the main store is set, as the event's completion step.
    agent_.outFM_.trigger("OuterEvent(MainStoreUpdate)");
}
void mirelAgent::serviceHost::startNotificationPump() {
    agent_.pump_.start();
}
void mirelAgent::serviceHost::startQualityReporter() {
    agent_.qualityReporter_->start();
}
void mirelAgent::serviceHost::connectToMainApp(int port) {
    agent_.loopback_->connect(port);
}
void mirelAgent::serviceHost::fireExtensionStoreUpdate() {
    agent_.outFM_.trigger("OuterEvent(ExtensionStoreUpdate)");
}
bool mirelAgent::serviceHost::deliverNotification(const std::string& text) {
    // Returns false when no notification callback is registered, so the caller can tell a
    // delivered text from a dropped one.
    const auto receiver = agent_.notificationCallback();
    if (!receiver)
        return false;
    receiver->HandleNotification(text);
    return true;
}

// ---------------------------------------------------------------- shared state

std::string mirelAgent::triggerOuter(const std::string& event, const fsmArgs& args) {
    return outFM_.trigger(event, args);
}

void mirelAgent::modifyRegion(const redirectInfo& redirect) {
    // An empty suggested id keeps the current cloudBoxId. The port is stored as decimal text, so
    // 443 becomes "443".
    logMessage(LogInfo, "Agent: redirect to controller " + redirect.controllerDomain);
    records_.updateRecords([&](agentRecords& records) {
        if (!redirect.suggestedMirelId.empty())
            records.user.cloudBoxId = redirect.suggestedMirelId;
        records.network.ip = redirect.controllerDomain;
        records.network.port = std::to_string(redirect.controllerPort);
    });
    lumo_->updateInfo([&](lumoInfo& info) {
        info.projectName = redirect.lumoProject;
        info.endpoint = redirect.lumoEndpoint;
    });
    kesto_->updateBasicInfo([&](kestoInfo& info) {
        info.bucketName = redirect.kestoBucket;
        info.endpoint = redirect.kestoEndpoint;
    });
    // The connection is closed before Redirect fires. The event runs on a tracked task, so this
    // method returns without waiting for the inner machine.
    controller_->closeConnection();
    spawnTask("InnerEvent(Redirect)",
              [this] { controller_->triggerInner("InnerEvent(Redirect)", {}); });
}

// ---------------------------------------------------------------- configuration

std::string mirelAgent::setConfigPath(const std::string& path, const std::string& uuid) {
    // An id shorter than 5 bytes is refused before anything is stored.
    if (uuid.size() < 5) {
        logMessage(LogError, "API: Wrong uuid style");
        return response(code::DeviceIdTooShort);
    }
    // The id is stored before the file is opened, so it stays updated even when the file turns out
    // unreadable.
    records_.updateDeviceInfo([&](deviceInfoGroup& device) { device.sn = uuid; });

    // Without blocking: a FIFO with no writer would hold the call for ever.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file) {
        logMessagef(LogError, "API: Cannot open configuration file -- %s", std::strerror(errno));
        return response(code::InvalidConfigPath);
    }
    struct stat info {};
    // Directories, devices and FIFOs are all refused here, before any read.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        logMessage(LogError, "API: Cannot read configuration file -- not a regular file");
        return response(code::InvalidConfigPath);
    }
    std::string text, error;
    if (!readFile(file.get(), text, error)) {
        logMessage(LogError, "API: Cannot read configuration file -- " + error);
        return response(code::InvalidConfigPath);
    }
    // The descriptor is closed before parsing, since only the text is needed from here on.
    file.reset();
    const auto config = configParameters::fromJson(text, &error);
    if (!config) {
        logMessage(LogError, "API: Cannot unmarshal configuration file -- " + error);
        return response(code::InvalidConfigPath);
    }
    // The answer of the ConfigPathUpdate event is ignored. Once parsing succeeds, the call answers
    // Success.
    init(*config);
    outFM_.trigger("OuterEvent(ConfigPathUpdate)");
    return response(code::Success);
}

// Copies the parsed configuration into the records and the two clients' settings. The upload
// directory is prefixed: a KestoFilePath of "device" becomes "app_log/device".
void mirelAgent::init(const configParameters& config) {
    records_.updateRecords([&](agentRecords& records) {
        records.network.ip = config.Ip;
        records.network.port = config.Port;
        records.network.pingInterval = config.PingInterval;
        records.network.pingCount = config.PingCount;
        records.network.pingWaitTime = config.PingWaitTime;
        records.network.pingGoroutine = config.PingGoroutine;
        records.device.devType = config.DevType;
        records.device.os = config.Os;
        records.device.boxVersion = config.Version;
        records.controllerTls.caPem = config.ControllerCaPem;
        records.controllerTls.serverName = config.ControllerServerName;
    });
    lumo_->updateInfo([&](lumoInfo& info) {
        info.projectName = config.LumoProjectName;
        info.logStoreName = config.LumoLogStoreName;
        info.endpoint = config.LumoEndpoint;
    });
    kesto_->updateBasicInfo([&](kestoInfo& info) {
        info.endpoint = config.KestoEndPoint;
        info.bucketName = config.KestoBucketName;
        info.logDir = "app_log/" + config.KestoFilePath;
        info.registerDir = "app_log/login_info";
    });
}

// ---------------------------------------------------------------- outer machine

std::string mirelAgent::refuseOuterEvent(const std::string& state, const std::string& event) {
    // The refusal code depends on both the current state and the refused event.
    return response(outerRefusalCode(state, event));
}

std::string mirelAgent::runOuterAction(const std::string& action, const fsmArgs& args) {
    // Both names succeed without doing any work.
    if (action == "CommonAction(DoNothing)" || action == "OuterAction(SetDnsAndRoute)")
        return response(code::Success);
    if (action == "OuterAction(SetMainStore)") {
        checkCount(args, 1, action);
        return setMainStoreDir(textArg(args, 0, action), serviceHost_);
    }
    if (action == "OuterAction(SetExtensionStore)")
        return actionSetExtensionStore(args);
    if (action == "OuterAction(SetConfigPath)") {
        // Argument faults of this action are reported under the name
        // "OuterAction(SetConfigFilePath)", not the dispatched one.
        const std::string failure = "OuterAction(SetConfigFilePath)";
        checkCount(args, 2, failure);
        return setConfigPath(textArg(args, 0, failure), textArg(args, 1, failure));
    }
    if (action == "OuterAction(Login)")
        return actionLogin(args);
    if (action == "OuterAction(Logout)")
        return actionLogout();
    if (action == "OuterAction(LoadVPN)")
        return actionLoadVPN();
    if (action == "OuterAction(ModifyPassword)")
        return actionModifyPassword(args);
    if (action == "OuterAction(CheckForUpdate)")
        return actionCheckForUpdate(args);
    if (action == "OuterAction(StartVPN)")
        return actionStartVPN(args);
    if (action == "OuterAction(StopVPN)")
        return actionStopVPN();
    if (action == "OuterAction(LoginTimeout)" || action == "OuterAction(LoadVPNTimeout)")
        return actionTimeout(action, args);
    // An action name with no branch is logged and answered UnknownBug rather than raised.
    logMessagef(LogError, "FSM: Unknown action -- %s", action.c_str());
    return response(code::UnknownBug);
}

std::string mirelAgent::actionSetExtensionStore(const fsmArgs& args) {
    return setExtensionStoreAction(tunnelParts(), args, serviceHost_);
}

std::string mirelAgent::actionLogin(const fsmArgs& args) {
    const std::string action = "OuterAction(Login)";
    // The expected arguments are account, password, instance id and the admission ticket from
    // Login, in that order.
    checkCount(args, 4, action);
    const std::string& account = textArg(args, 0, action);
    const std::string& password = textArg(args, 1, action);
    const std::string& instance = textArg(args, 2, action);
    const auto admission = static_cast<std::uint64_t>(integerArg(args, 3, action));
    // The credentials are stored before the admission check, so a cancelled Login still leaves
    // them in the records.
    records_.updateUserInfo([&](userInfoGroup& user) {
        user.userName = account;
        user.password = password;
        user.cloudBoxId = instance;
    });
    // Take the result queue before firing, so an early failure code is never lost.
    const auto waiter = channels_.codeChannel().open("Login");
    // A Logout that overtook this call before its queue opened had nothing to
    // cancel: the call ends here, before any connection is begun.
    if (!channels_.callGuard().holds(admission)) {
        channels_.codeChannel().close(waiter);
        logMessage(LogInfo, "API: Login overtaken by a Logout before it began, cancelled");
        return response(code::CancelByLogout);
    }
    // The watcher starts only once the call is known to be admitted. `end` closes its signal when
    // this method returns.
    callEnd end{startTimeoutWatcher("Login", "OuterEvent(LoginTimeout)", waiter)};
    // TryConnect runs on its own task, so the pop below is already waiting when codes arrive.
    spawnTask("InnerEvent(TryConnect)",
              [this] { controller_->triggerInner("InnerEvent(TryConnect)", {}); });
    // A pop that yields no code counts as UnknownBug.
    const auto result = waiter->pop().value_or(code::UnknownBug);
    // A Logout came meanwhile and ended the session this call waited for, even
    // when the sign-in's 200 reached the call first.
    if (channels_.codeChannel().close(waiter) && result == code::Success) {
        logMessage(LogInfo, "API: Login signed in, but a Logout ended the session meanwhile");
        return response(code::CancelByLogout);
    }
    return response(result);
}

std::string mirelAgent::actionLogout() {
    // The reply is expected before sendLogout, so a quick reply is not missed.
    const auto reply = channels_.expectLogoutReply();
    controller_->sendLogout();  // its outcome does not change what follows
    // The wait is bounded by logoutReplyWait, and whether a reply came does not change the steps
    // that follow.
    reply->pop_for(settings_.logoutReplyWait);
    channels_.endLogoutWait(reply);
    // Failed with CancelByLogout ends the inner session. syncWithTrigger then brings the outer
    // machine in line with it.
    controller_->triggerInner("InnerEvent(Failed)", {std::int64_t{code::CancelByLogout}});
    outFM_.syncWithTrigger();
    // Tasks of the session may still run (a log-store probe retries for up to
    // half a minute): nothing they raise reaches the user interface from now on.
    // Quality records still queued keep the session they arrived in: the
    // reporter counts their figures, and their notifications go nowhere.
    channels_.notificationChannel().endSession();
    return response(code::Success);
}

std::string mirelAgent::actionLoadVPN() {
    const auto waiter = channels_.codeChannel().open("LoadVPN");
    callEnd end{startTimeoutWatcher("LoadVPN", "OuterEvent(LoadVPNTimeout)", waiter)};
    spawnTask("InnerEvent(TryDnsConfig)",
              [this] { controller_->triggerInner("InnerEvent(TryDnsConfig)", {}); });
    // LoadVPN follows the same pattern as Login: queue opened first, watcher running, inner event
    // on a task, and no code counted as UnknownBug.
    const auto result = waiter->pop().value_or(code::UnknownBug);
    channels_.codeChannel().close(waiter);
    if (result != code::Success)
        return response(result);

    const tunnelInfo tunnel = records_.tunInfo();
    const userInfoGroup user = records_.userInfo();
    apiExtraInfo extra;
    extra.ServerIp = tunnel.ServerIp;
    extra.ServerPort = tunnel.ServerPort;
    // A tunnel without route entries is reported with an empty list.
    extra.RouteEntries = tunnel.RouteEntries.value_or(std::vector<std::string>{});
    extra.TunnelIp = tunnel.TunnelIp;
    extra.LocalPort = loopback_->localPort();
    extra.Bandwidth = user.bandwidth;
    extra.DnsAddress = user.dnsConfig;
    extra.RecoverDnsAddress = user.recoverDnsConfig;
    // A new link token is issued for each successful load.
    extra.LinkToken = loopback_->issueLinkToken();
    return generateApiResponseByCodeWithExtraInfo(code::Success, extra);
}

std::int64_t mirelAgent::requestAndWait(const std::string& operation,
                                        const std::function<std::string()>& send) {
    // Take the result queue before sending, so a quick reply is never lost.
    const auto waiter = channels_.codeChannel().open(operation);
    // `send` returns an error text; any non-empty text means nothing was sent, and the result is
    // CannotSend without waiting.
    const std::string error = send();
    if (!error.empty()) {
        channels_.codeChannel().close(waiter);
        return code::CannotSend;
    }
    const auto result = waiter->pop_for(settings_.requestReplyWait);
    channels_.codeChannel().close(waiter);
    // No reply within requestReplyWait gives Timeout; otherwise the code the reply pushed is
    // returned.
    return result.value_or(code::Timeout);
}

std::string mirelAgent::actionModifyPassword(const fsmArgs& args) {
    const std::string action = "OuterAction(ModifyPassword)";
    checkCount(args, 3, action);
    // The account is the user name that ModifyPassword read from the records when the event was
    // fired.
    const std::string& account = textArg(args, 0, action);
    const std::string& oldPassword = textArg(args, 1, action);
    const std::string& newPassword = textArg(args, 2, action);
    return response(requestAndWait("ModifyPassword", [&] {
        const std::string error =
            controller_->sendModifyPassword(account, oldPassword, newPassword);
        if (!error.empty())
            logMessage(LogError, "Agent: send ModifyPasswordRequest failed -- " + error);
        return error;
    }));
}

std::string mirelAgent::actionCheckForUpdate(const fsmArgs& args) {
    const std::string action = "OuterAction(CheckForUpdate)";
    checkCount(args, 1, action);
    const std::string& version = textArg(args, 0, action);
    const std::int64_t result = requestAndWait("CheckForUpdate", [&] {
        const std::string error = controller_->sendCheckForUpdate(version);
        if (!error.empty())
            logMessage(LogError, "Agent: send CheckForUpdateRequest failed -- " + error);
        return error;
    });
    if (result != code::Success)
        return response(result);
    const latestInfoGroup latest = records_.latestInfo();
    apiExtraInfo extra;
    extra.ShouldUpdate = latest.shouldUpdate;
    // Only the exact text "no" leaves out the download fields. Any other value, including an empty
    // one, fills all five.
    if (latest.shouldUpdate != "no") {
        extra.LatestUrl = latest.url;
        extra.LatestVersion = latest.version;
        extra.BucketName = latest.bucketName;
        extra.ObjectName = latest.objectName;
        extra.Endpoint = latest.endpoint;
    }
    return generateApiResponseByCodeWithExtraInfo(code::Success, extra);
}

std::string mirelAgent::actionStartVPN(const fsmArgs& args) {
    return startTunnelAction(tunnelParts(), args);
}

std::string mirelAgent::actionStopVPN() {
    return stopTunnelAction(tunnelParts());
}

tunnelActionParts mirelAgent::tunnelParts() {
    // The parts hold references into the agent, and the sender forwards to the loopback link, so
    // they are valid only while the agent lives.
    return {records_, *dataPlane_, outFM_, [this](const std::string& payload, std::uint8_t type) {
                loopback_->sendMessageToMainApp(payload, type);
            }};
}

std::string mirelAgent::actionTimeout(const std::string& action, const fsmArgs& args) {
    checkCount(args, 1, action);
    // The single argument is the code the watcher put in the event, normally Timeout.
    const std::int64_t result = integerArg(args, 0, action);
    // Failed fires on a task so the outer event can return at once. The Success answer is what the
    // watcher reads as "accepted".
    spawnTask("InnerEvent(Failed)",
              [this, result] { controller_->triggerInner("InnerEvent(Failed)", {result}); });
    return response(code::Success);
}

}  // namespace mirel
