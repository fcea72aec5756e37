#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/model/tunnel_info.h"

namespace mirel::sim {

// One data key as the controller hands it out: 16 ASCII characters and the
// controller's index for it.
struct roadKey {
    std::string encKey;
    std::int64_t index = 0;
};

// The values one run of the whole road needs on both sides of the tunnel: the
// controller simulator tells the client about them (access-server list, tunnel
// configuration, keys, routes) and the access server simulator works with them.
// Written once per run (random keys) and read by both simulators.
//
// JSON form:
//   {"serverIp": "10.199.50.1", "serverPort": "7000", "tunnelIp": "10.199.100.2",
//    "routes": ["10.199.60.0/24"], "tunnelId": 4660, "challengeKey": "<16 chars>",
//    "keys": [{"encKey": "<16 chars>", "index": 0}, ... five entries],
//    "asKeyId": "<id>", "asKeySecret": "<secret>", "stsToken": "<token>",
//    "dnsServers": ["10.199.60.53", "10.199.50.53"]}
// The third key is the one both ends send with. The cloud credentials are
// temporary: the controller hands them out in its credentials reply, and the
// object-store and log-service simulators accept requests signed with them.
// "dnsServers" (optional) are the DNS servers the controller pushes, in order;
// without them it pushes its own default ones.
struct roadValues {
    std::string serverIp = "127.0.0.1";
    std::string serverPort = "51820";
    std::string tunnelIp = "10.8.0.2";  // the client's tunnel address, no prefix
    std::vector<std::string> routes;
    std::uint32_t tunnelId = 0x123456;
    std::string challengeKey;   // 16 characters
    std::vector<roadKey> keys;  // exactly five
    // Cloud credentials: printable ASCII without blanks, not empty.
    std::string asKeyId;
    std::string asKeySecret;
    std::string stsToken;
    std::vector<std::string> dnsServers;  // none: the controller's default ones

    // Fresh random challenge key, data keys and cloud credentials (printable
    // ASCII) for the given addresses.
    static roadValues random(std::string serverIp, std::string serverPort, std::string tunnelIp,
                             std::vector<std::string> routes);
    std::string toJson() const;
    // Fails with a reason on a missing field, a key that is not 16 ASCII
    // characters, a key list that is not five entries, a negative index or a
    // cloud credential that is empty or holds a blank or a control character, or
    // a DNS server that is empty or holds a comma (the pushed list's separator).
    static std::optional<roadValues> fromJson(std::string_view text, std::string* error = nullptr);
    static std::optional<roadValues> fromFile(const std::string& path,
                                              std::string* error = nullptr);

    // The access server's side: the challenge key, the tunnel id and the data
    // keys in the slots the client files them under (index % 255 + 1), each as
    // the key string both ends derive from the controller's 16 characters
    // (followed by the same characters in reverse order).
    tunnelInfo accessServerParams() const;
};

}  // namespace mirel::sim
