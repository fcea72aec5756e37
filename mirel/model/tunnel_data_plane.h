#pragma once

#include <cstdint>

#include "mirel/model/tunnel_info.h"

namespace mirel {

// What the tunnel helper's agent needs of the data plane: the one process-wide
// tunnel device (`wgDeviceInstance`). The implementation reaches the agent
// through the dataPlaneHost given to its factory: tunnel parameters (tunInfo,
// withTunInfo for the key-table build), tunnel statistics to the desktop program
// (dataPlaneHost::sendMessageToMainApp with ipcTypeTunnelStatistic, once per
// health check cycle).
//
// Thread-safety: every method may be called from any thread; turnOn and turnOff
// are serialised by the implementation.
class tunnelDataPlane {
  public:
    virtual ~tunnelDataPlane() = default;
    // Brings the tunnel up on the tun descriptor `fd` (taking it over) with the
    // agent's tunnel parameters and keeps the device as the process-wide one.
    // Returns 200 when the gateway answered, else 52 (bad descriptor), 56 (no
    // answer to the online messages) or 57 (no parameters from the desktop agent).
    virtual std::int64_t turnOn(int fd) = 0;
    // Makes a running turnOn give up at once with 56, closing what it made (the
    // tunnel helper was told to stop). A cancel with no start running holds for
    // the next turnOn. Not serialised with turnOn: that is its point.
    virtual void cancelStart() {}
    // Closes the process-wide tunnel device and returns when its tasks have ended;
    // does nothing when none runs.
    virtual void turnOff() = 0;
    // True while a tunnel device started by turnOn has not been closed.
    virtual bool running() const = 0;
    // Rebuilds the running device's key table (`updateTunnelKey`) from `info`,
    // the agent's tunnel parameters just received from the desktop program. Called
    // by the loopback reader with the tunnel lock held: it must not take that lock
    // nor call back into the agent. Does nothing when no device runs.
    virtual void updateTunnelKey(const tunnelInfo& info) = 0;
};

}  // namespace mirel
