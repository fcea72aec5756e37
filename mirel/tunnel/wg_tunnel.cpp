#include "mirel/tunnel/wg_tunnel.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "mirel/base/logger.h"
#include "mirel/base/spawn.h"
#include "mirel/model/api_response.h"
#include "mirel/model/ipc_frame.h"
#include "mirel/tunnel/counter_reservation.h"
#include "mirel/tunnel/device.h"
#include "mirel/tunnel/health_check.h"
#include "mirel/tunnel/native_tun.h"
#include "mirel/tunnel/tunnel_start.h"

namespace mirel {
namespace {

// The file in the helper's store directory that holds the end of the reserved counters.
constexpr const char* kCounterFloorFile = "nonce-floor";

// How often the start's waits (for late parameters, for the gateway's ok) look
// for a cancelled start.
constexpr std::chrono::milliseconds kCancelCheck{50};

// Capacity of the queue of in-band probe replies (`healthInfoChannel`).
constexpr std::size_t kHealthInfoCapacity = 10;

std::unique_ptr<tunDevice> linuxAdapter(UniqueFd fd, std::error_code& error) {
    // MTU 0 leaves the interface MTU as the helper configured it.
    auto tun = nativeTun::createTUNFromFile(std::move(fd), 0, error);
    if (tun)
        logMessagef(LogInfo, "Tun: vnet header %s, offloads 0x%x",
                    tun->hasVnetHeader() ? "on" : "off", tun->offloads());
    return tun;
}

class wgTunnel final : public tunnelDataPlane, public TunnelHost {
  public:
    wgTunnel(dataPlaneHost& host, tunnelStartSettings settings)
        : agent_(host), settings_(std::move(settings)) {}
    ~wgTunnel() override { turnOff(); }

    std::int64_t turnOn(int fd) override {
        std::lock_guard lock(startMutex_);
        const std::int64_t result = wgTurnOn(fd);
        std::lock_guard hold(cancelMutex_);
        cancel_ = false;  // a cancel is for one start
        return result;
    }

    void cancelStart() override {
        {
            std::lock_guard hold(cancelMutex_);
            cancel_ = true;
        }
        cancelled_.notify_all();
    }

    void turnOff() override {
        std::lock_guard lock(startMutex_);
        std::shared_ptr<wgDevice> device;
        {
            std::lock_guard hold(deviceMutex_);
            device = wgDeviceInstance_;
        }
        if (device)
            closeDevice(std::move(device));
    }

    bool running() const override {
        std::lock_guard hold(deviceMutex_);
        return wgDeviceInstance_ && !wgDeviceInstance_->isClosed();
    }

    void updateTunnelKey(const tunnelInfo& info) override {
        std::lock_guard hold(deviceMutex_);
        if (wgDeviceInstance_ && !wgDeviceInstance_->isClosed())
            wgDeviceInstance_->updateTunnelInfo(info);
    }

    // ---- TunnelHost: called on the device's UDP receive tasks ----
    void tunnelOnline(wgDevice& device) override {
        std::lock_guard hold(deviceMutex_);
        if (wgDeviceInstance_.get() != &device || device.isClosed() || health_)
            return;
        wgDevice* raw = &device;  // kept alive by the health check's own reference
        healthCheck::hooks hooks;
        hooks.serverAddress = [this] { return agent_.tunInfo().ServerIp; };
        hooks.report = [this, raw](tunnelStatistic& record) { updateHC(*raw, record); };
        health_ = std::make_unique<healthCheck>(wgDeviceInstance_, replies_, settings_.health,
                                                std::move(hooks));
        health_->start();
    }

    bool putHealthInfo(const healthInfo& info) override { return replies_->try_push(info); }

    // A device that closes by itself (a failed tun read) takes its health check
    // with it, and the helper hears of it; a close by turnOff is not news.
    void deviceClosed(wgDevice& device) override {
        std::unique_ptr<healthCheck> health;
        {
            std::lock_guard hold(deviceMutex_);
            if (wgDeviceInstance_.get() != &device || closingByStop_)
                return;
            health = std::move(health_);
        }
        logMessage(LogError, "Tunnel: the tunnel device closed by itself, health check ends");
        health.reset();
        if (settings_.onDeviceClosed)
            spawnDetached("tunnelDown", [onClosed = settings_.onDeviceClosed,
                                         cause = device.closeCause()] { onClosed(cause); });
    }

  private:
    std::int64_t wgTurnOn(int descriptor);
    // Waits up to `span`; true (and a log line) when the start was cancelled.
    bool startCancelled(std::chrono::milliseconds span);
    // The device settings of one start, with the counter reservation of the store
    // directory; std::nullopt (logged) when there is no store directory to keep it.
    std::optional<DeviceSettings> deviceSettings() const;
    // Closes `device`, ends its health check and lets the device go. Closing
    // stops its tasks and closes the tun descriptor; the process-wide pointer does not keep a
    // closed device (a later stop finds none, which does nothing, as closing a closed device
    // would).
    void closeDevice(std::shared_ptr<wgDevice> device);
    // `wgDevice.updateHC`: the record with the device's byte counts, to the desktop program.
    void updateHC(wgDevice& device, tunnelStatistic& record);

    dataPlaneHost& agent_;
    const tunnelStartSettings settings_;
    std::mutex startMutex_;  // one start or stop at a time
    std::mutex cancelMutex_;
    std::condition_variable cancelled_;
    bool cancel_ = false;  // guarded by cancelMutex_

    // Lock order: the agent's tunnel lock, then this one.
    mutable std::mutex deviceMutex_;
    std::shared_ptr<wgDevice> wgDeviceInstance_;
    std::unique_ptr<healthCheck> health_;
    bool closingByStop_ = false;
    const std::shared_ptr<Chan<healthInfo>> replies_ =
        std::make_shared<Chan<healthInfo>>(kHealthInfoCapacity);
};

std::int64_t wgTunnel::wgTurnOn(int descriptor) {
    // Ours from here on every path.
    UniqueFd fd(descriptor);
    if (startCancelled(settings_.settleDelay))
        return code::UdpOnlineFailed;

    // The desktop program queues the parameters before it starts the helper, but
    // on a loaded machine their frame can land after the pause: a start that
    // failed then would fail for nothing, so it waits a while longer for them.
    tunnelInfo params = agent_.tunInfo();
    const auto parametersDeadline = std::chrono::steady_clock::now() + settings_.parametersWait;
    while (!tunnelParametersComplete(params) &&
           std::chrono::steady_clock::now() < parametersDeadline) {
        if (startCancelled(kCancelCheck))
            return code::UdpOnlineFailed;
        params = agent_.tunInfo();
    }
    if (!tunnelParametersComplete(params)) {
        logMessage(LogError, "Tunnel: cannot load info from main app");
        return code::NoInfoFromMainApp;
    }

    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        const int error = errno;
        if (error == EBADF)
            fd.release();  // not open: nothing of ours to close
        logMessagef(LogError, "Tunnel: set tun not block failed -- %s", std::strerror(error));
        return code::TunInvalid;
    }

    std::error_code adapterError;
    auto tun = settings_.makeAdapter ? settings_.makeAdapter(std::move(fd), adapterError)
                                     : linuxAdapter(std::move(fd), adapterError);
    if (!tun) {
        if (!adapterError)
            adapterError = std::make_error_code(std::errc::no_such_device);
        logMessagef(LogError, "Tunnel: create tun from file failed -- %s",
                    adapterError.message().c_str());
        return code::TunInvalid;
    }

    const auto deviceSetup = deviceSettings();
    if (!deviceSetup)
        return code::TunInvalid;
    auto device = wgDevice::newDevice(std::move(tun), params, this, *deviceSetup);
    const std::string endpoint = params.ServerIp + ":" + params.ServerPort;
    const std::vector<std::string>& routes = *params.RouteEntries;
    logMessage(LogInfo, "Tunnel: using endpoint " + endpoint + ", route " + routeListText(routes) +
                            " to start");
    const std::string error =
        SetTunnelInfo(*device, params.TunnelPort, endpoint, routes, params.TunnelKeys);
    if (!error.empty()) {
        logMessage(LogError, "Tunnel: start failed -- " + error);
        // Nothing else holds the device: closing it gives the descriptor back.
        device->Close();
        return code::TunInvalid;
    }

    // Published fully set up, with whatever the desktop program sent meanwhile,
    // so the key refresh never misses an update.
    agent_.withTunInfo([&](const tunnelInfo& current) {
        device->updateTunnelInfo(current);
        std::lock_guard hold(deviceMutex_);
        wgDeviceInstance_ = device;
    });

    device->Up();
    if (!device->isUp()) {
        logMessage(LogError, "Tunnel: start failed -- cannot open the UDP sockets of the tunnel");
        closeDevice(std::move(device));
        return code::TunInvalid;
    }
    const auto deadline = std::chrono::steady_clock::now() + settings_.onlineWait;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (device->waitOnline(std::clamp(left, std::chrono::milliseconds(0), kCancelCheck))) {
            logMessage(LogInfo, "Tunnel: successfully start");
            return code::Success;
        }
        if (left <= kCancelCheck) {
            logMessage(LogInfo, "Tunnel: cannot establish -- zantivpn online timeout");
            break;
        }
        if (startCancelled(std::chrono::milliseconds(0)))
            break;
    }
    closeDevice(std::move(device));
    return code::UdpOnlineFailed;
}

std::optional<DeviceSettings> wgTunnel::deviceSettings() const {
    DeviceSettings settings = settings_.device;
    if (settings.counters)
        return settings;
    if (settings_.counterFloor)
        if (auto floor = settings_.counterFloor()) {
            settings.counters = std::move(floor);
            return settings;
        }
    // The helper's store directory is its own: the counter floor lives beside
    // its agent.log, in the folder opened for it.
    const auto folder = agent_.logInfo().storeFolder;
    if (!folder || !folder->isOpen()) {
        // Counters the next run cannot stay above would be no better than the clock.
        logMessage(LogError, "Tunnel: start failed -- no store directory for the counter floor");
        return std::nullopt;
    }
    settings.counters = std::make_shared<counterReservation>(folder, kCounterFloorFile);
    return settings;
}

bool wgTunnel::startCancelled(std::chrono::milliseconds span) {
    std::unique_lock hold(cancelMutex_);
    if (!cancelled_.wait_for(hold, span, [this] { return cancel_; }))
        return false;
    logMessage(LogInfo, "Tunnel: start cancelled, the helper is stopping");
    return true;
}

void wgTunnel::closeDevice(std::shared_ptr<wgDevice> device) {
    {
        std::lock_guard hold(deviceMutex_);
        closingByStop_ = true;
    }
    // Closing joins the receive tasks, so no tunnelOnline of this device is still
    // starting a health check once it returns.
    device->Close();
    std::unique_ptr<healthCheck> health;
    {
        std::lock_guard hold(deviceMutex_);
        closingByStop_ = false;
        health = std::move(health_);
        if (wgDeviceInstance_ == device)
            wgDeviceInstance_.reset();
    }
    health.reset();  // stops and joins it, and drops its reference to the device
    device.reset();  // the last reference: the adapter and its descriptor go
}

void wgTunnel::updateHC(wgDevice& device, tunnelStatistic& record) {
    const tunnelCounters counters = device.statistics();
    record.RxBytes = counters.rxBytes;
    record.TxBytes = counters.txBytes;
    agent_.sendMessageToMainApp(record.toJson(), ipcTypeTunnelStatistic);
}

}  // namespace

std::unique_ptr<tunnelDataPlane> makeTunnelDataPlane(dataPlaneHost& host,
                                                     tunnelStartSettings settings) {
    return std::make_unique<wgTunnel>(host, std::move(settings));
}

}  // namespace mirel
