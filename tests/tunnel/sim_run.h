#pragma once

// The access-server simulator on loopback with a real client data plane whose
// tun is a MemoryTun: online, then packets both ways; on request through a
// tap that notes the counters on the wire.

#include <memory>
#include <string>

#include "tests/tunnel/sim_wire_tap.h"
#include "tests/tunnel/tunnel_fixture.h"
#include "tools/access_server_sim/access_server_sim.h"

namespace mirel::test {

struct SimRun {
    explicit SimRun(sim::Faults faults = {}) : SimRun(withFaults(faults)) {}
    explicit SimRun(sim::AccessServerSim::Options options, bool tapped = false) {
        options.params = testTunnelInfo();
        sim = std::make_unique<sim::AccessServerSim>(options);
        if (tapped)
            tap = std::make_unique<SimWireTap>(sim->port());
        auto memory = std::make_unique<MemoryTun>();
        tun = memory.get();
        DeviceSettings settings;
        settings.onlineInterval = std::chrono::milliseconds(200);
        settings.workers = 2;
        device = wgDevice::newDevice(std::move(memory), testTunnelInfo(), &host, settings);
        std::string error;
        peer = device->NewPeer(testTunnelInfo().TunnelKeys, error);
        peer->setEndpoint(
            *parseEndpoint("127.0.0.1:" + std::to_string(tap ? tap->port() : sim->port())));
        const std::uint8_t ten[4] = {10, 0, 0, 0};
        device->allowedIps().Insert(ten, 8, peer);
        device->setListenPort(0);
        device->Up();
    }
    ~SimRun() {
        device->Close();
        sim->stop();
    }
    static sim::AccessServerSim::Options withFaults(const sim::Faults& faults) {
        sim::AccessServerSim::Options options;
        options.faults = faults;
        return options;
    }

    RecordingHost host;
    std::unique_ptr<sim::AccessServerSim> sim;
    std::unique_ptr<SimWireTap> tap;
    MemoryTun* tun = nullptr;
    std::shared_ptr<wgDevice> device;
    peerStruct* peer = nullptr;
};

}  // namespace mirel::test
