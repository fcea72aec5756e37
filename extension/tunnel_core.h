#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mirel/wiring/tunnel_helper.h"

namespace mirel::extension {

// The operations of the helper's core that the packet tunnel provider calls,
// behind an interface so tests can watch the calls. The program uses
// makeProcessCore(), which forwards to its tunnelHelper (tunnel_helper.h).
// All calls are synchronous on the calling thread.
class tunnelCore {
  public:
    virtual ~tunnelCore() = default;
    // The token from the start options; called before setStoreDir.
    virtual void setLinkToken(const std::string& token) = 0;
    // Opens the helper's agent.log in the open `folder` (null: no log files)
    // and connects to the desktop agent at `port`.
    virtual std::string setStoreDir(std::shared_ptr<const OpenFolder> folder,
                                    std::int64_t port) = 0;
    // Brings the tunnel up on `fd`, which it takes over; blocks for the whole bring-up.
    virtual std::string startVPN(std::int32_t fd) = 0;
    // Makes a running (or the next) startVPN give up at once, and every later
    // report return without waiting for its frame: the process is stopping. Any thread.
    virtual void cancelStart() = 0;
    // Reports a process status to the desktop agent; returns once its frame is
    // written, after about 3 s on a link that writes nothing, or at once where
    // no connection is left to write it.
    virtual void notifyVPNProcessStatus(std::int32_t status) = 0;
    virtual std::string stopVPN() = 0;
    // Right before the process ends: stops the core's tasks and waits a bounded
    // time for them (tunnelHelper::endTasks).
    virtual void endTasks() {}
};

// The program's core, built from `settings` (its hooks and timings included).
std::unique_ptr<tunnelCore> makeProcessCore(tunnelHelperSettings settings);

}  // namespace mirel::extension
