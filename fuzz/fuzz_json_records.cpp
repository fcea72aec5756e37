// Records decoded from peers: the loopback link's tunnel info and quality records.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mirel/model/tunnel_info.h"
#include "mirel/model/tunnel_statistic.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto info = mirel::tunnelInfo::fromJson(text)) {
        // Whatever decodes must survive its own round trip.
        if (mirel::tunnelInfo::fromJson(info->toJson()) != info)
            __builtin_trap();
    }
    if (auto record = mirel::tunnelStatistic::fromJson(text))
        (void)record->toJson();
    return 0;
}
