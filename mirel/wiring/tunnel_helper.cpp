#include "mirel/wiring/tunnel_helper.h"

#include "mirel/agent/outer_machine.h"
#include "mirel/base/logger.h"
#include "mirel/base/spawn.h"
#include "mirel/model/api_response.h"
#include "mirel/model/ipc_frame.h"
#include "mirel/tunnel/wg_tunnel.h"

namespace mirel {

void applyTimingOverrides(tunnelHelperSettings& settings) {
    const auto timings = readTimingOverrides();
    if (!timings)
        return;
    applyLoopbackTimings(*timings, settings.loopback);
    auto& tunnel = settings.tunnel;
    auto& health = tunnel.health;
    const auto seconds = [](std::chrono::milliseconds ms) { return ms.count() / 1000.0; };
    tunnel.settleDelay = timings->settleDelay.value_or(tunnel.settleDelay);
    tunnel.onlineWait = timings->onlineWait.value_or(tunnel.onlineWait);
    health.inBandProbes = timings->inBandProbes.value_or(health.inBandProbes);
    health.inBandInterval = timings->inBandInterval.value_or(health.inBandInterval);
    health.inBandWindow = timings->inBandWindow.value_or(health.inBandWindow);
    health.inBandReplyLimit = timings->inBandReplyLimit.value_or(health.inBandReplyLimit);
    health.outBandCount = timings->outBandCount.value_or(health.outBandCount);
    if (timings->outBandInterval)
        health.outBandInterval = seconds(*timings->outBandInterval);
    if (timings->outBandWait)
        health.outBandWait = seconds(*timings->outBandWait);
}

tunnelHelper::tunnelHelper(tunnelHelperSettings settings, dataPlaneFactory makeDataPlane)
    : outFM_(std::string(kOuterInitialState), outerTransitions(), outerDelegate_),
      link_(settings.loopback, *this, std::move(settings.onWatchdog)),
      endWait_(settings.endWait) {
    dataPlane_ = makeDataPlane ? makeDataPlane(*this)
                               : makeTunnelDataPlane(*this, std::move(settings.tunnel));
}

tunnelHelper::~tunnelHelper() {
    endTasks();
    // A task that outlived the wait still reaches the device or the link: both
    // are freed only once it has ended.
    std::lock_guard lock(endMutex_);
    if (ender_.joinable())
        ender_.join();
}

void tunnelHelper::SetLinkToken(const std::string& token) {
    link_.setLinkToken(token);
}

std::string tunnelHelper::SetStoreDir(std::shared_ptr<const OpenFolder> folder, std::int64_t port) {
    return runGuarded(guard_, "SetStoreDir", false, true, [&] {
        return outFM_.trigger("OuterEvent(TrySetExtensionStore)", {std::move(folder), port});
    });
}

std::string tunnelHelper::SetStoreDir(const std::string& directory, std::int64_t port) {
    return SetStoreDir(OpenFolder::open(directory), port);
}

std::string tunnelHelper::StartVPN(std::int32_t fd) {
    return runGuarded(guard_, "StartVPN", true, true,
                      [&] { return outFM_.trigger("OuterEvent(TryStartVPN)", {fd}); });
}

std::string tunnelHelper::StopVPN() {
    return runGuarded(guard_, "StopVPN", true, true,
                      [&] { return outFM_.trigger("OuterEvent(TryStopVPN)"); });
}

void tunnelHelper::CancelStartVPN() {
    dataPlane_->cancelStart();
    // The helper stops: its reports no longer hold up the answer to the stop.
    link_.endSendWaits();
}

void tunnelHelper::NotifyVPNProcessStatus(std::int32_t status) {
    link_.sendMessageToMainApp(encodeProcessStatus(status), ipcTypeVpnProcessStatus);
}

void tunnelHelper::endTasks() {
    {
        std::lock_guard lock(endMutex_);
        if (!ender_.joinable()) {
            // The device's tasks report through the link, and the link's reader
            // rebuilds the device's keys: the device stops first, then the link.
            ender_ = spawn("endHelperTasks", [this] {
                dataPlane_->turnOff();
                deviceStopped_.close();
                link_.stop();
                linkStopped_.close();
            });
        }
    }
    if (linkStopped_.wait_for(endWait_))
        return;
    std::string running = deviceStopped_.closed() ? "" : "tunnel device";
    for (const auto& name : link_.runningTasks()) running += (running.empty() ? "" : ", ") + name;
    if (running.empty())
        running = "loopback link";  // its stop has not reached the tasks yet
    logMessagef(LogError, "Helper: tasks still running as the helper ends -- %s", running.c_str());
}

// ---------------------------------------------------------------- outer machine

std::string tunnelHelper::performOuterAction(const std::string& action, const fsmArgs& args) {
    if (action == "CommonAction(DoNothing)" || action == "OuterAction(SetDnsAndRoute)")
        return generateApiResponseByCode(code::Success);
    if (action == "OuterAction(SetExtensionStore)")
        return setExtensionStoreAction(tunnelParts(false), args, *this);
    if (action == "OuterAction(StartVPN)")
        return startTunnelAction(tunnelParts(false), args);
    if (action == "OuterAction(StopVPN)")
        return stopTunnelAction(tunnelParts(true));
    // The helper fires no event that leads to the desktop program's actions.
    logMessagef(LogError, "FSM: Unknown action -- %s", action.c_str());
    return generateApiResponseByCode(code::UnknownBug);
}

std::string tunnelHelper::refuseOuterEvent(const std::string& state, const std::string& event) {
    return generateApiResponseByCode(outerRefusalCode(state, event));
}

tunnelActionParts tunnelHelper::tunnelParts(bool reportWaits) {
    // The start's reports are queued without waiting: the program reports a
    // process status right after StartVPN (whose wait covers these frames too,
    // after its status line). A failed start's server waited here once,
    // holding its status up by the whole send wait. The stop's report comes
    // after the program's status report and is the last before the process
    // ends: nothing else waits for it, so it waits for itself (not at all once
    // a stop ended the waits).
    return {records_, *dataPlane_, outFM_,
            [this, reportWaits](const std::string& payload, std::uint8_t type) {
                if (reportWaits)
                    link_.sendMessageToMainApp(payload, type);
                else
                    link_.queueMessageToMainApp(payload, type);
            }};
}

// ---------------------------------------------------------------- the link's and the plane's views

void tunnelHelper::updateTunnelInfo(const tunnelInfo& info) {
    takeTunnelInfo(records_, *dataPlane_, info);
}

void tunnelHelper::setSdkLogFilePath(const std::string& path) {
    records_.updateLogInfo([&](logInfoGroup& log) { log.sdkLogFilePath = path; });
}

void tunnelHelper::setStoreFolder(std::shared_ptr<const OpenFolder> folder) {
    records_.updateLogInfo([&](logInfoGroup& log) { log.storeFolder = std::move(folder); });
}

void tunnelHelper::connectToMainApp(int port) {
    link_.extensionAppConnect(port);
}

void tunnelHelper::fireExtensionStoreUpdate() {
    outFM_.trigger("OuterEvent(ExtensionStoreUpdate)");
}

tunnelInfo tunnelHelper::tunInfo() const {
    return records_.tunInfo();
}

void tunnelHelper::withTunInfo(const std::function<void(const tunnelInfo&)>& read) const {
    records_.withTunInfo(read);
}

logInfoGroup tunnelHelper::logInfo() const {
    return records_.logInfo();
}

void tunnelHelper::sendMessageToMainApp(const std::string& payload, std::uint8_t type) {
    link_.sendMessageToMainApp(payload, type);
}

}  // namespace mirel
