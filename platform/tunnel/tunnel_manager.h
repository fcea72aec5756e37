#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirel::platform {

// Connection status of the tunnel as the desktop program shows it; the numbers
// are those of the main window's status.
enum class TunnelStatus : int {
    Invalid = 0,  // no tunnel configuration is loaded (never a helper's status)
    Disconnected = 1,
    Connecting = 2,
    Connected = 3,
    Reasserting = 4,  // never reported by the helper; kept for the numbering
    Disconnecting = 5,
};

const char* tunnelStatusName(TunnelStatus status);

// One thing the tunnel helper told, or did.
struct TunnelEvent {
    enum class Kind {
        StatusChanged,  // `status` is the new status; `code` the stop reason when
                        // Disconnecting/Disconnected (-1: unknown)
        ProcessStatus,  // `code` is a process status the helper reported to the desktop agent
        Failed,         // the start failed; `text` says why (the status goes Disconnected next)
        Exited,  // the helper process ended; `code` is its exit status (-1: killed by a signal)
    };
    Kind kind = Kind::StatusChanged;
    TunnelStatus status = TunnelStatus::Disconnected;
    std::int32_t code = 0;
    std::string text;
};

// The desktop program's handle on the tunnel helper (in place of the system's
// VPN manager): starts the helper with the start options, follows its status
// and stops it. One helper at a time.
//
// Thread-safe. Events reach the observer on the manager's own reader thread, one
// at a time, in the helper's order; the observer must not call stop(), request()
// or the destructor from there (it may call status()). A helper that goes away
// while connecting or connected (also when it dies) passes through Disconnecting
// before Disconnected, so the observer always sees the stop begin.
class TunnelManager {
  public:
    using Observer = std::function<void(const TunnelEvent&)>;

    // Stops a running helper as stop() does.
    virtual ~TunnelManager() = default;

    // Starts the helper with `options` (the whole JSON reply of LoadVPN) on its
    // standard input; the status goes Connecting. Empty text on success, else
    // why (a helper still runs, the program cannot be started).
    virtual std::string start(const std::string& options) = 0;
    // Asks the helper to stop with `reason` (0 to 16; 1: the user stopped it) and
    // returns when it has exited: a stop line first, SIGTERM after the stop
    // bound, SIGKILL after as long again. Does nothing when no helper runs.
    virtual void stop(std::int32_t reason = 1) = 0;
    virtual TunnelStatus status() const = 0;
    // Waits until the status is `wanted`; false when `timeout` passed first.
    virtual bool waitForStatus(TunnelStatus wanted, std::chrono::milliseconds timeout) const = 0;
    // Waits until no helper runs and the observer has had its last events;
    // false when `timeout` passed first.
    virtual bool waitForExit(std::chrono::milliseconds timeout) const = 0;

    // Sends `line` (one request line, no line break) to the running helper and
    // waits up to `timeout` for its answer: the next line the helper writes whose
    // first word is the request's first word. std::nullopt when no helper takes
    // requests (none runs, or it is stopping), the line cannot be written, or no
    // answer came in time. One request at a time; others wait their turn.
    virtual std::optional<std::string> request(const std::string& line,
                                               std::chrono::milliseconds timeout) = 0;

    // A helper started by an earlier run of the desktop program that still runs
    // (its run record names a live VelmoraTunnel process); 0 when there is none.
    virtual int earlierRunProcess() const = 0;
    // Ends that helper: SIGTERM, then SIGKILL after the stop bound; returns when
    // it has gone (or after twice the stop bound). Nothing when there is none.
    virtual void stopEarlierRun() = 0;
};

// Options of the child-process implementation.
struct TunnelManagerOptions {
    // The helper program and its arguments (argv[0] is looked up in PATH when it has no '/').
    std::vector<std::string> command{"VelmoraTunnel"};
    // After a stop line, how long the helper has before SIGTERM (and again before SIGKILL).
    std::chrono::milliseconds stopTimeout{10000};
    TunnelManager::Observer observer;
    // Where the manager records the helper it runs (process id and start time),
    // so a later run of the program finds a helper left behind. Empty: no record.
    std::string runRecordPath;
};

// The implementation of this operating system: the helper runs as a child
// process with its standard input and output on pipes (see
// platform/tunnel/tunnel_status_line.h for the line protocol); its standard
// error is the caller's. The process ignores SIGPIPE from here on, so a helper
// that died never ends the caller.
std::unique_ptr<TunnelManager> createTunnelManager(TunnelManagerOptions options);

}  // namespace mirel::platform
