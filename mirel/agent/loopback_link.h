#pragma once

#include <cstdint>
#include <string>

namespace mirel {

// Frame types of the loopback link between the two programs' agents.
enum ipcType : std::uint8_t {
    ipcTypeTunnelInfo = 0,
    ipcTypeOuterEvent = 1,
    ipcTypeTunnelStatistic = 2,
    ipcTypeVpnProcessStatus = 3,
    ipcTypeFailedServer = 4,
    ipcTypeHeartbeat = 5,
};

// What the agent's actions need of the loopback link. The implementation owns
// the listener or connection, the send queues and the link's tasks.
//
// Thread-safety: every method may be called from any thread, concurrently.
class loopbackLink {
public:
    virtual ~loopbackLink() = default;
    // Extension side: frames `payload` (4-byte big-endian length, `type`, payload),
    // queues it for the desktop agent and waits until every queued frame is written
    // or about 3 s have passed. Never fails visibly; a link that is down keeps the frame.
    virtual void sendMessageToMainApp(const std::string& payload, std::uint8_t type) = 0;
    // Desktop side: makes a new random token that admits the next helper
    // connection and returns it (empty when the link cannot admit anyone).
    virtual std::string issueLinkToken() = 0;
    // Extension side: the token to present first when connecting to the desktop agent.
    virtual void setLinkToken(const std::string& token) = 0;
};

}  // namespace mirel
