#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mirel/agent/call_guard.h"
#include "mirel/agent/store_directory.h"
#include "mirel/agent/tunnel_actions.h"
#include "mirel/base/signal.h"
#include "mirel/ipc/extension_app_link.h"
#include "mirel/ipc/loopback_settings.h"
#include "mirel/model/data_plane_host.h"
#include "mirel/model/fsm.h"
#include "mirel/model/record_book.h"
#include "mirel/model/tunnel_data_plane.h"
#include "mirel/tunnel/tunnel_settings.h"
#include "mirel/wiring/timing_overrides.h"

namespace mirel {

// The tunnel helper's parts. Production values are the defaults; the program
// fills in its hooks, tests shrink the timings.
struct tunnelHelperSettings {
    loopbackSettings loopback;
    // Ends the process when the desktop program's heartbeats stop, with status 1
    // (default: _exit). A hook that returns leaves the end to the program: the
    // link's watchdog task returns right after it.
    extensionAppLink::exitHook onWatchdog;
    // The tunnel start; the program sets onDeviceClosed and, when installed, counterFloor.
    tunnelStartSettings tunnel;
    // How long endTasks waits for the device and the link to stop their tasks.
    std::chrono::milliseconds endWait{2000};
};

// Applies the file named by VELMORA_TIMINGS (timing_overrides.h) to the helper's timings.
void applyTimingOverrides(tunnelHelperSettings& settings);

// The tunnel helper's core: the loopback link to the desktop program, the
// record book (the tunnel parameters and the log path) and the data plane,
// joined directly. The tunnel parameters that arrive over the link go into the
// records and the running device's keys at once. The helper never signs in,
// uploads logs or reports tunnel quality (the desktop program's agent does):
// there is no controller connection and no cloud client here.
//
// The operations carry the names, call guard, log lines, outer-machine states
// and results of the exported operations that the helper calls. Every public
// method may be called from any thread. Destruction stops the device, then the
// link, and only then frees both; it waits for their tasks without a bound, so
// a program that must not hang ends its process after endTasks instead.
class tunnelHelper final : private extensionAppLinkSink,
                           private extensionStoreHost,
                           private dataPlaneHost {
  public:
    using dataPlaneFactory = std::function<std::unique_ptr<tunnelDataPlane>(dataPlaneHost&)>;

    // `makeDataPlane` builds the data plane on this helper's parameters (default:
    // the real tunnel device with settings.tunnel).
    explicit tunnelHelper(tunnelHelperSettings settings = {}, dataPlaneFactory makeDataPlane = {});
    ~tunnelHelper() override;
    tunnelHelper(const tunnelHelper&) = delete;
    tunnelHelper& operator=(const tunnelHelper&) = delete;

    // The token from the start options that admits this helper to the desktop
    // agent's link; before SetStoreDir. Never logged.
    void SetLinkToken(const std::string& token);
    // Opens agent.log in the open `folder` (none: no log files) and connects
    // to the desktop agent's loopback `port`; the counter floor is kept there too.
    std::string SetStoreDir(std::shared_ptr<const OpenFolder> folder, std::int64_t port);
    // As above, in the folder `directory` names as it is opened now.
    std::string SetStoreDir(const std::string& directory, std::int64_t port);
    // Brings the tunnel up on the tun descriptor `fd`, which it takes over.
    std::string StartVPN(std::int32_t fd);
    std::string StopVPN();
    // A running StartVPN gives up at once (it answers 56) and closes what it
    // made; for a stop asked for during the start. From then on no report
    // waits for its frame (extensionAppLink::endSendWaits). Any thread.
    void CancelStartVPN();
    // Reports the helper's process status to the desktop program (notification 6).
    void NotifyVPNProcessStatus(std::int32_t status);
    // Right before the process ends: stops the data plane, then the link, and
    // waits up to settings.endWait for their tasks, so nothing of the helper runs
    // while the process exits. Tasks still running then are logged by name and
    // left to the exit. A later call (the destructor's) waits again, at most as long.
    void endTasks();

    std::string outerState() const { return outFM_.state(); }
    recordBook& records() { return records_; }

  private:
    // The outer machine's actions that the helper's events reach, and its refusals.
    std::string performOuterAction(const std::string& action, const fsmArgs& args);
    std::string refuseOuterEvent(const std::string& state, const std::string& event);
    // extensionAppLinkSink
    void updateTunnelInfo(const tunnelInfo& info) override;
    // extensionStoreHost
    void setSdkLogFilePath(const std::string& path) override;
    void setStoreFolder(std::shared_ptr<const OpenFolder> folder) override;
    void connectToMainApp(int port) override;
    void fireExtensionStoreUpdate() override;
    // dataPlaneHost
    tunnelInfo tunInfo() const override;
    void withTunInfo(const std::function<void(const tunnelInfo&)>& read) const override;
    logInfoGroup logInfo() const override;
    void sendMessageToMainApp(const std::string& payload, std::uint8_t type) override;

    // The outer actions' parts; `reportWaits`: their reports to the desktop
    // program wait to be written (sendMessageToMainApp), else they are queued.
    tunnelActionParts tunnelParts(bool reportWaits);

    recordBook records_;
    apiCallGuard guard_;
    fsmForwarder<tunnelHelper> outerDelegate_{*this, &tunnelHelper::performOuterAction,
                                              &tunnelHelper::refuseOuterEvent};
    fsmMachine outFM_;
    extensionAppLink link_;
    // Built last: it reaches the records and the link through this helper.
    std::unique_ptr<tunnelDataPlane> dataPlane_;

    // The end: one task stops the device, then the link; endTasks waits for it
    // with a bound, the destructor joins it.
    const std::chrono::milliseconds endWait_;
    std::mutex endMutex_;
    std::thread ender_;
    Signal deviceStopped_;
    Signal linkStopped_;
};

}  // namespace mirel
