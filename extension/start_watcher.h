#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "extension/helper_input.h"
#include "extension/packet_tunnel_provider.h"
#include "mirel/base/unique_fd.h"

namespace mirel::extension {

// While the tunnel start runs on the main thread, watches on a thread of its
// own for what stops it, so that a stop ends every wait of the start at once:
// a stop signal (readable `signalFd`; nothing is read from it, the main loop
// reads it afterwards), a stop request line on the helper's input (what the
// desktop program's Stop writes first), or the end of that input (the desktop
// program has gone). The first of them calls `onStop` once, on the watcher's
// thread, with its stop reason (a request line's own, else 0); the watch ends
// there. Every input line read meanwhile, the stop line
// included, is kept in order for the main loop, which takes it as any line.
//
// The input belongs to the watcher from construction until finish() returns:
// the caller does not touch it meanwhile.
class startWatcher {
  public:
    using StopCause = PacketTunnelProvider::StopCause;
    using stopHook = std::function<void(StopCause, std::int32_t reason)>;

    startWatcher(int signalFd, helperInput& input, stopHook onStop);
    // Ends the watch as finish() does; the lines kept are dropped then.
    ~startWatcher();
    startWatcher(const startWatcher&) = delete;
    startWatcher& operator=(const startWatcher&) = delete;

    // Ends the watch, joins its thread and hands over the input lines it read,
    // oldest first. Later calls return nothing.
    std::vector<inputLine> finish();

  private:
    void watch(int signalFd, const stopHook& onStop);
    struct stopAsked {
        StopCause cause;
        std::int32_t reason;
    };
    // Takes what the input has ready; the stop it asks for, if any.
    std::optional<stopAsked> takeInput();

    helperInput& input_;
    UniqueFd done_;                // an eventfd: readable once the watch is to end
    std::vector<inputLine> kept_;  // written by the watcher's thread until it is joined
    std::thread thread_;
};

}  // namespace mirel::extension
