#include "tools/access_server_sim/client_routes.h"

#include "mirel/base/util.h"

namespace mirel::sim {

ClientRoutes::ClientRoutes(const std::vector<std::string>& entries,
                           std::vector<std::string>* ignored) {
    for (const auto& entry : entries) {
        // The same prefix parser as the client's, so both read a route alike.
        const auto prefix = parseIpPrefix(entry);
        if (!prefix || prefix->address.size != 4) {
            if (ignored)
                ignored->push_back(entry);
            continue;
        }
        const std::uint32_t mask = ipv4PrefixMask(prefix->length);
        prefixes_.push_back({prefix->address.ipv4() & mask, mask});
    }
}

bool ClientRoutes::carries(std::span<const std::uint8_t> packet) const {
    if (packet.size() < 20 || (packet[0] >> 4) != 4)
        return false;
    const std::uint32_t destination = (std::uint32_t{packet[16]} << 24) |
                                      (std::uint32_t{packet[17]} << 16) |
                                      (std::uint32_t{packet[18]} << 8) | packet[19];
    for (const auto& prefix : prefixes_)
        if ((destination & prefix.mask) == prefix.network)
            return true;
    return false;
}

}  // namespace mirel::sim
