#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>

#include "mirel/base/unique_fd.h"
#include "mirel/tunnel/device_types.h"
#include "mirel/tunnel/tun_device.h"

namespace mirel {

// Timing of the health check of a running tunnel. Production values are the
// defaults; tests shrink them.
struct healthCheckSettings {
    // In-band series: this many sealed probes, `inBandInterval` apart, replies
    // taken for `inBandWindow`; a reply later than `inBandReplyLimit` after its
    // probe is not counted.
    int inBandProbes = 5;
    std::chrono::milliseconds inBandInterval{1000};
    std::chrono::milliseconds inBandWindow{5000};
    std::chrono::milliseconds inBandReplyLimit{1000};
    // Out-band series: plain echoes to the access server (ping(), seconds).
    std::int64_t outBandCount = 5;
    double outBandInterval = 1.0;
    double outBandWait = 1.0;
    // The device's drop counters are logged every this many cycles.
    int reportEveryCycles = 10;
};

// Makes the tun adapter from the descriptor handed to the tunnel start. The
// default wraps a Linux tun descriptor (nativeTun::createTUNFromFile, MTU left as
// the system set it), in the calling thread's network namespace. Returns nullptr
// with `error` set on failure; the descriptor is then closed.
using tunAdapterFactory =
    std::function<std::unique_ptr<tunDevice>(UniqueFd fd, std::error_code& error)>;

// Settings of the tunnel start (`wgTurnOn`) and of the devices it makes.
struct tunnelStartSettings {
    // Pause before the parameters are checked, so a tunnel-info frame that is on
    // its way from the desktop program lands first.
    std::chrono::milliseconds settleDelay{1000};
    // How much longer, after the pause, the start waits for parameters that have
    // not arrived (or arrived incomplete) before it gives up with code 57.
    std::chrono::milliseconds parametersWait{5000};
    // How long the start waits for the access server's first ok.
    std::chrono::milliseconds onlineWait{5000};
    DeviceSettings device;
    healthCheckSettings health;
    tunAdapterFactory makeAdapter;  // empty: the Linux tun adapter
    // Called on a task of its own when the running device closed by itself (a
    // failed tun read, or its sealing counters ran out) rather than through
    // turnOff; its health check has ended.
    std::function<void(deviceCloseCause)> onDeviceClosed;
    // The counter floor of a start when the program keeps it elsewhere than
    // beside the store directory's log (the installed helper); empty, or
    // returning null: the file beside the log.
    std::function<std::shared_ptr<counterReservation>()> counterFloor;
};

}  // namespace mirel
