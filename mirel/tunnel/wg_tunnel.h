#pragma once

#include <memory>

#include "mirel/model/data_plane_host.h"
#include "mirel/model/tunnel_data_plane.h"
#include "mirel/tunnel/tunnel_settings.h"

namespace mirel {

// The tunnel helper's data plane: `wgTurnOn` and the process-wide tunnel device
// `wgDeviceInstance`, with the health check of each device that came online.
//
// turnOn(fd) takes the descriptor over on every path: on success the device
// owns it; on any other code it has been closed (unless it was not open at
// all). Codes: 57 when the agent's tunnel parameters are still incomplete after
// the pause and the wait for them (no device is made), 52 when the descriptor is
// not a usable tun descriptor or a value of the parameters is not usable (the
// device made so far is closed), 56 when the access server sent no ok in time
// (the device is closed), 200 when it did.
//
// The agent is reached through `host` (tunnel parameters; quality records to
// the desktop program with sendMessageToMainApp, type ipcTypeTunnelStatistic);
// it must outlive the data plane. Destruction closes the device.
std::unique_ptr<tunnelDataPlane> makeTunnelDataPlane(dataPlaneHost& host,
                                                     tunnelStartSettings settings = {});

}  // namespace mirel
