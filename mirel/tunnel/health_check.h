#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "mirel/base/chan.h"
#include "mirel/base/signal.h"
#include "mirel/model/tunnel_statistic.h"
#include "mirel/tunnel/chacha_cipher.h"
#include "mirel/tunnel/device.h"
#include "mirel/tunnel/tunnel_settings.h"

namespace mirel {

// The fixed 28-byte in-band probe: an ICMP echo request from 169.254.200.1 to
// 169.254.201.201 whose ICMP checksum is left as it is whatever identifier and
// sequence are written (the access server does not check it).
inline constexpr std::array<std::uint8_t, 28> kInBandProbeTemplate = {
    0x45, 0x00, 0x00, 0x1c, 0xb1, 0xb5, 0x00, 0x00, 0xff, 0x01, 0x24, 0x63, 0xa9, 0xfe,
    0xc8, 0x01, 0xa9, 0xfe, 0xc9, 0xc9, 0x08, 0x00, 0x7e, 0xfe, 0x78, 0xfe, 0x00, 0x00};

// The outcome of one in-band series.
struct healthResult {
    double Rtt = 0;           // mean of the counted replies, ms; 0 when none counted
    std::int64_t Loss = 100;  // percent
};

// Condenses the round trips (whole ms) counted in a series of `probes` probes:
// the loss is 100 - counted * 100 / probes, or 100 when more replies were
// counted than probes were sent (repeated replies).
healthResult condenseInBand(std::int64_t counted, std::int64_t sumMs, int probes);

// The out-band loss text of ping() as a whole percent: "40%" gives 40; a text
// that does not parse gives 0.
std::int64_t parseOutBandLoss(const std::string& text);

// `wgDevice.healthCheck`: measures one running tunnel device in cycles and
// hands one tunnelStatistic per cycle to `report`. Each cycle runs an out-band
// series (ping() to the access server, on a detached task that ends by itself)
// beside an in-band series (sealed echo requests through the tunnel, replies
// taken from `replies`), then fills the record. A cycle whose in-band series got
// no answer sends the gateway one online message.
//
// Owns its one task; shares the device and the reply queue with the data plane.
// start() once; stop() (or destruction) ends the task within about 100 ms plus
// the time `report` takes, and joins it. Thread-safe.
class healthCheck {
  public:
    struct hooks {
        // The access server's address for the out-band series (read each cycle).
        std::function<std::string()> serverAddress;
        // `wgDevice.updateHC`: the byte counters are filled by the callee.
        std::function<void(tunnelStatistic&)> report;
    };

    healthCheck(std::shared_ptr<wgDevice> device, std::shared_ptr<Chan<healthInfo>> replies,
                healthCheckSettings settings, hooks callbacks);
    ~healthCheck();
    healthCheck(const healthCheck&) = delete;
    healthCheck& operator=(const healthCheck&) = delete;

    void start();
    void stop();

  private:
    void run();
    // `wgDevice.innerPing`: one in-band series; std::nullopt when stopped.
    std::optional<healthResult> innerPing();
    // Seals the probe in `message` (bytes 36-63 set) under the current send key
    // and sends it; the send time, or std::nullopt when it could not be sealed.
    std::optional<std::chrono::steady_clock::time_point> sendProbe(
        std::array<std::uint8_t, 80>& message, bool& keyMissingLogged);

    const std::shared_ptr<wgDevice> device_;
    const std::shared_ptr<Chan<healthInfo>> replies_;
    const healthCheckSettings settings_;
    const hooks hooks_;
    Signal stop_;
    std::thread task_;
    std::mt19937 random_;
    ChaChaContext cipher_;
};

}  // namespace mirel
