#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

namespace mirel {

// Timing and size settings of the loopback link between the desktop program's
// agent and the tunnel helper's agent. Production values are the defaults;
// tests shrink them.
struct loopbackSettings {
    // TCP ports tried on 127.0.0.1, in order; the first free one is used.
    // Port 0 lets the kernel pick one (tests only).
    std::vector<int> ports{27428, 42819, 42861, 42827, 42834, 12428, 54891};
    // When every port of the list is taken (any local user can hold them all),
    // a port the kernel picks; the helper learns it from the LoadVPN reply.
    bool kernelPortFallback = true;
    // The desktop side sends a heartbeat this often.
    std::chrono::milliseconds heartbeatInterval{1000};
    // The helper ends its process when no heartbeat arrived for this long.
    std::chrono::milliseconds watchdogTimeout{30000};
    // sendMessageToMainApp waits at most this long for its frame to be written.
    std::chrono::milliseconds sendWait{3000};
    // A connection that has not presented the link token by then is closed.
    std::chrono::milliseconds authTimeout{5000};
    // At most this many connections wait for their link token at once; a new
    // one closes the oldest of them.
    std::size_t maxPendingConnections = 4;
    // Without a free port, the port list is tried again this often.
    std::chrono::milliseconds listenRetryInterval{5000};
    // Connections of other users are closed without a log line each; their
    // number is logged at most once per this interval.
    std::chrono::milliseconds refusalLogInterval{60000};
    // Pause after a failed accept, so a persistent failure cannot spin.
    std::chrono::milliseconds acceptRetryDelay{100};
    // A frame announcing a longer payload ends the connection.
    std::size_t maxFramePayload = std::size_t{1} << 20;
    // Size of each read from the socket.
    std::size_t readBlock = 1024;
};

}  // namespace mirel
