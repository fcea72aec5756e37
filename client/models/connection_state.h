#pragma once

namespace mirel::client {

// What the main window remembers about its connection between the user's
// clicks, the agent's notifications and the tunnel's statuses: why it is
// taking the tunnel down (to log out, to log in again, to move to another
// access server), what it must do when the tunnel is down, and the helper's
// last process status. Each event returns what the window does next; the
// window does it (log lines, views, the tunnel and the agent stay there).
// Holds no resources; main thread only, like its window.
class ConnectionState {
  public:
    // What the window does after an event.
    enum class Effect {
        None,
        // Take the tunnel down (or drop a connecting view at once).
        Disconnect,
        // Start connecting, without a reason of its own to log.
        Connect,
        // Start connecting again: the login again succeeded while the tunnel went down.
        ConnectAfterLoginAgain,
        // Start connecting again: the access server was invalid.
        ConnectAfterServerInvalid,
        // Stop the tunnel; the logout resumes at its Disconnected status.
        StopTunnel,
        // Sign out through the agent now (the tunnel is down).
        LogOut,
        // The tunnel went down unasked: say why by the process status.
        ReportStop,
    };

    struct Flags {
        // A logout waits for the tunnel to stop.
        bool logoutAfterStop = false;
        // The logout shows the account-disabled alert first.
        bool signedOutAlert = false;
        // Connect again once the tunnel is down (the access server was invalid).
        bool reconnectAfterServerInvalid = false;
        // The controller connection broke: logging in again until it succeeds.
        bool loginAgain = false;
        // The tunnel was taken down for the login again: connect again afterwards.
        bool reconnectAfterConnectionBroken = false;
        // The login again succeeded before the tunnel was down.
        bool loginAgainDone = false;
        // A tunnel of an earlier run is being removed: statuses change nothing.
        bool observerMuted = false;

        bool operator==(const Flags&) const = default;
    };

    // The process status before any start (a clean stop reads the same).
    static constexpr int kStoppedByUser = 1;
    // The process status once a start was accepted and nothing reported yet.
    static constexpr int kStartRequested = -1;

    ConnectionState() = default;
    explicit ConnectionState(Flags flags, int processStatus = kStoppedByUser)
        : flags_(flags), processStatus_(processStatus) {}

    const Flags& flags() const { return flags_; }
    int processStatus() const { return processStatus_; }

    // --- the user
    // Disconnect or cancel: no earlier reason to reconnect survives it.
    void userDisconnected();
    // A disconnect found the tunnel down already; `stopping`: it is on its way
    // down, so its Disconnected status still comes.
    void tunnelFoundDown(bool stopping);
    // Logout; `tunnelDown`: no tunnel to wait for. StopTunnel or LogOut.
    Effect logoutRequested(bool tunnelDown);
    // The logout reached the agent: whether the account-disabled alert shows.
    bool takeSignedOutAlert();

    // --- the agent
    // The controller connection broke; `tunnelUp`: connected or connecting.
    // Disconnect (the tunnel comes back after the login) or None.
    Effect controllerConnectionBroken(bool tunnelUp);
    // The login again succeeded; `tunnelDown`: the tunnel is down already.
    Effect loginAgainSucceeded(bool tunnelDown);
    // The access server is invalid: Disconnect, and connect again once down.
    Effect accessServerInvalid();
    // The administrator signed the account out: LogOut, with the alert.
    Effect signedOutByAdministrator();

    // --- the tunnel
    void startRequested() { processStatus_ = kStartRequested; }
    void processStatusReported(int status) { processStatus_ = status; }
    // The tunnel's Disconnected status: the first reason that applies decides.
    Effect tunnelDisconnected();
    // A tunnel of an earlier run is removed; statuses are ignored meanwhile.
    void earlierRunRemovalStarted() { flags_.observerMuted = true; }
    void earlierRunRemovalEnded() { flags_.observerMuted = false; }

  private:
    Flags flags_;
    int processStatus_ = kStoppedByUser;
};

}  // namespace mirel::client
