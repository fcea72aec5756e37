// libFuzzer target: any datagram from the access server's address, through the
// whole receive path (header, bring-up handlers, data checks, decryption,
// in-order delivery). The device is online and has a key in slot 1.
#include <cstddef>
#include <cstdint>

#include "mirel/base/logger.h"
#include "mirel/tunnel/device.h"
#include "mirel/tunnel/memory_tun.h"

namespace {

struct Harness {
    std::shared_ptr<mirel::wgDevice> device;
    mirel::nativeEndpoint server = *mirel::parseEndpoint("127.0.0.1:4500");
    Harness() {
        mirel::tunnelInfo params;
        params.ZantivpnId = 0x123456;
        params.TunnelKeyIndex = 1;
        params.ZantivpnKey = "0123456789abcdef";
        params.TunnelKeys[1] = std::string(32, 'k');
        mirel::DeviceSettings settings;
        settings.workers = 1;
        auto tun = std::make_unique<mirel::MemoryTun>();
        tun->setSink([](std::span<const std::uint8_t>) {});  // keep memory flat over long runs
        device = mirel::wgDevice::newDevice(std::move(tun), params, nullptr, settings);
        std::string error;
        mirel::peerStruct* peer = device->NewPeer(params.TunnelKeys, error);
        peer->setEndpoint(server);
        const std::uint8_t any[4] = {0, 0, 0, 0};
        device->allowedIps().Insert(any, 0, peer);
        device->Up();
        const std::uint8_t ok[20] = {mirel::msgTypeOk};
        device->receiveDatagramForTest(ok, server);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    harness.device->receiveDatagramForTest(std::span(data, size), harness.server);
    return 0;
}
