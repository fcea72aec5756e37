// The whole pipeline in one process: tun -> seal -> UDP loopback -> simulated
// access server (opens, echoes, seals) -> UDP -> open -> tun.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <atomic>
#include <condition_variable>

#include "mirel/base/logger.h"
#include "mirel/tunnel/device.h"
#include "mirel/tunnel/memory_tun.h"
#include "tools/access_server_sim/access_server_sim.h"

namespace {

// Measures round trips of bursts of IPv4 packets through a device built over an in-memory tun and
// a simulated access server on loopback. The device's one peer points at the simulator's port, and
// packets injected into the tun come back to the tun's sink, which counts them in `delivered`.
// Each iteration injects a burst and waits until the count catches up or five seconds pass.
// Results are reported per delivered packet, in real time and milliseconds, for 1340- and 84-byte
// packets.
void BM_PipelineRoundTrip(benchmark::State& state) {
    mirel::tunnelInfo params;
    params.ZantivpnId = 0x123456;
    params.TunnelKeyIndex = 1;
    params.ZantivpnKey = "0123456789abcdef";
    params.TunnelKeys[1] = std::string(32, 'k');
    mirel::sim::AccessServerSim::Options options;
    options.params = params;
    mirel::sim::AccessServerSim server(options);

    auto memory = std::make_unique<mirel::MemoryTun>();
    mirel::MemoryTun* tun = memory.get();
    std::atomic<std::int64_t> delivered{0};
    tun->setSink([&](std::span<const std::uint8_t>) { delivered.fetch_add(1); });
    auto device = mirel::wgDevice::newDevice(std::move(memory), params, nullptr, {});
    std::string error;
    mirel::peerStruct* peer = device->NewPeer(params.TunnelKeys, error);
    peer->setEndpoint(*mirel::parseEndpoint("127.0.0.1:" + std::to_string(server.port())));
    const std::uint8_t ten[4] = {10, 0, 0, 0};
    device->allowedIps().Insert(ten, 8, peer);
    device->setListenPort(0);
    device->Up();
    // The wait is bounded at five seconds; without an answer the run is marked skipped and nothing
    // is timed.
    if (!device->waitOnline(std::chrono::seconds(5))) {
        state.SkipWithError("no ok from the simulator");
        return;
    }
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> packet(size, 0);
    // 0x45 is IPv4 with a 20-byte header; bytes 2 and 3 carry the total length big-endian, e.g.
    // 1340 gives 0x05 and 0x3C.
    packet[0] = 0x45;
    packet[2] = static_cast<std::uint8_t>(size >> 8);
    packet[3] = static_cast<std::uint8_t>(size);
    inet_pton(AF_INET, "10.0.0.2", packet.data() + 12);
    inet_pton(AF_INET, "10.9.9.9", packet.data() + 16);
    constexpr int kBurst = 256;
    std::int64_t expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) tun->inject(packet);
        expected += kBurst;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (delivered.load() < expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        expected = delivered.load();  // loopback may drop under overload; do not wait for those
    }
    // Items count only packets that came back, so drops lower the throughput instead of stalling
    // the run.
    state.SetItemsProcessed(expected);
    state.SetBytesProcessed(expected * static_cast<std::int64_t>(size));
    device->Close();
}
BENCHMARK(BM_PipelineRoundTrip)->Arg(1340)->Arg(84)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
