#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "mirel/model/agent_records.h"
#include "mirel/model/tunnel_info.h"

namespace mirel {

// What the tunnel data plane (in the tunnel helper) needs of its agent, and
// nothing more: the tunnel parameters, where the helper keeps its files, and
// the loopback link to the desktop program for the tunnel statistics. A helper
// built without the cloud clients provides exactly this.
//
// Thread-safety: every method may be called from any thread, concurrently.
class dataPlaneHost {
  public:
    virtual ~dataPlaneHost() = default;
    // A copy of the tunnel parameters, under the tunnel lock.
    virtual tunnelInfo tunInfo() const = 0;
    // Runs `read` with the tunnel lock held (the key-table build); `read` must
    // not call back into the host.
    virtual void withTunInfo(const std::function<void(const tunnelInfo&)>& read) const = 0;
    // The log file paths of the store directory; the helper's files live beside them.
    virtual logInfoGroup logInfo() const = 0;
    // One frame to the desktop agent (types of ipcFrameType); waits about 3 s at
    // most for it to be written and never fails visibly.
    virtual void sendMessageToMainApp(const std::string& payload, std::uint8_t type) = 0;
};

}  // namespace mirel
