/*
 * Parses the controller's "a.b.c.d/len" route entries into network and mask pairs and tests an
 * IPv4 packet's destination against them. The constructor skips any entry that fails to parse, and
 * carries() scans the pairs in order and stops at the first match.
 */
#include "tools/access_server_sim/client_routes.h"

#include <arpa/inet.h>

#include <optional>

namespace mirel::sim {
namespace {

// Accepts one or two decimal digits up to 32 and refuses a leading zero on two digits: "8" gives
// 8, while "08" and "33" give nothing.
std::optional<std::uint32_t> prefixLength(const std::string& text) {
    if (text.empty() || text.size() > 2)
        return std::nullopt;
    std::uint32_t length = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        length = length * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (length > 32 || (text.size() == 2 && text[0] == '0'))
        return std::nullopt;
    return length;
}

}  // namespace

ClientRoutes::ClientRoutes(const std::vector<std::string>& entries,
                           std::vector<std::string>* ignored) {
    for (const auto& entry : entries) {
        const auto slash = entry.find('/');
        // inet_pton reads up to a NUL: the address part must hold none.
        const std::string address = entry.substr(0, slash);
        in_addr parsed{};
        const auto length =
            slash == std::string::npos ? std::nullopt : prefixLength(entry.substr(slash + 1));
        if (!length || address.find('\0') != std::string::npos ||
            ::inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
            if (ignored)
                ignored->push_back(entry);
            continue;
        }
        // A zero length is handled on its own because shifting a 32-bit value by 32 is undefined;
        // /24 gives 0xffffff00.
        const std::uint32_t mask = *length == 0 ? 0 : ~std::uint32_t{0} << (32 - *length);
        prefixes_.push_back({ntohl(parsed.s_addr) & mask, mask});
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
