// libFuzzer target: the loopback frame reader and the payload decoders it
// feeds, over arbitrary bytes in arbitrary chunks.
#include <cstddef>
#include <cstdint>

#include "mirel/model/ipc_frame.h"
#include "mirel/model/tunnel_info.h"
#include "mirel/model/tunnel_statistic.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the chunk size, so splits at every offset get tried.
    const std::size_t chunk = 1 + data[0] % 64;
    mirel::ipcFrameReader reader(4096);
    mirel::ipcFrame frame;
    for (std::size_t pos = 1; pos < size; pos += chunk) {
        const std::size_t n = pos + chunk <= size ? chunk : size - pos;
        reader.append(reinterpret_cast<const char*>(data + pos), n);
        for (;;) {
            const auto result = reader.next(frame);
            if (result != mirel::ipcFrameReader::Result::Frame)
                break;
            switch (frame.type) {
                case mirel::ipcTypeTunnelInfo:
                    (void)mirel::tunnelInfo::fromJson(frame.payload);
                    break;
                case mirel::ipcTypeTunnelStatistic:
                    (void)mirel::tunnelStatistic::fromJson(frame.payload);
                    break;
                case mirel::ipcTypeVpnProcessStatus:
                    (void)mirel::decodeProcessStatus(frame.payload);
                    break;
                default:
                    (void)mirel::printableExcerpt(frame.payload);
                    break;
            }
        }
    }
    return 0;
}
