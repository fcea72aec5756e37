#pragma once

#include <cstdint>
#include <string>

#include "mirel/model/ipc_frame.h"
#include "mirel/model/tunnel_info.h"

namespace mirel {

// What the agent needs of the loopback link between the two programs' agents
// (frame types: ipcFrameType). The implementation owns the listener or the
// connection, the send queues and the link's tasks, and hands what arrives to
// the agent. The desktop program uses the first group, the tunnel helper the
// second.
//
// Thread-safety: every method may be called from any thread, concurrently.
class loopbackLink {
  public:
    virtual ~loopbackLink() = default;

    // ---- Desktop program ----
    // Starts listening on the first free port of the list (mainAppListen).
    // True when a port is open now; otherwise the link keeps trying. Called once,
    // by the store directory.
    virtual bool listen() = 0;
    // The port the link listens on, 0 while none is open.
    virtual int localPort() const = 0;
    // Makes a new random token that admits the next helper connection and
    // returns it (empty when the link cannot admit anyone). Called by each
    // successful LoadVPN.
    virtual std::string issueLinkToken() = 0;
    // Sends `info` to the helper: the first frame of every admitted connection,
    // and to the current one at once.
    virtual void updateTunnelInfo(const tunnelInfo& info) = 0;

    // ---- Tunnel helper ----
    // The token to present first when connecting to the desktop agent.
    virtual void setLinkToken(const std::string& token) = 0;
    // Starts one connection attempt to the desktop agent's `port` in the
    // background (extensionAppConnect) and returns.
    virtual void connect(int port) = 0;
    // Frames `payload` with `type`, queues it for the desktop agent and waits until
    // every queued frame is written, the oldest of them has waited about 3 s, or
    // no connection is left that could write them. Never fails visibly; a link
    // that is down keeps the frame.
    virtual void sendMessageToMainApp(const std::string& payload, std::uint8_t type) = 0;
    // Right before the helper's process ends: stops the link's tasks and waits
    // for them; nothing is sent afterwards.
    virtual void stopTasks() {}
};

}  // namespace mirel
