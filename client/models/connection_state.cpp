/*
 * Implements the connection event rules. Every handler only reads and updates flags_ and
 * processStatus_, then returns an Effect for the window to carry out.
 */
#include "client/models/connection_state.h"

namespace mirel::client {

using Effect = ConnectionState::Effect;

void ConnectionState::userDisconnected() {
    flags_.reconnectAfterServerInvalid = false;
    flags_.reconnectAfterConnectionBroken = false;
    flags_.loginAgainDone = false;
}

void ConnectionState::tunnelFoundDown(bool stopping) {
    // No Disconnected status follows a tunnel that is down already, so a
    // reconnect wish would otherwise wait for a later, unrelated stop.
    if (!stopping)
        flags_.reconnectAfterServerInvalid = false;
}

Effect ConnectionState::logoutRequested(bool tunnelDown) {
    flags_.reconnectAfterConnectionBroken = false;
    flags_.loginAgain = false;
    // With the tunnel already down the logout goes out at once, so nothing waits for a
    // Disconnected status.
    flags_.logoutAfterStop = !tunnelDown;
    return tunnelDown ? Effect::LogOut : Effect::StopTunnel;
}

bool ConnectionState::takeSignedOutAlert() {
    const bool alert = flags_.signedOutAlert;
    flags_.signedOutAlert = false;
    return alert;
}

Effect ConnectionState::controllerConnectionBroken(bool tunnelUp) {
    // Set even when the tunnel is down. Until loginAgainSucceeded clears it, a Disconnected status
    // yields None.
    flags_.loginAgain = true;
    if (!tunnelUp)
        return Effect::None;
    flags_.reconnectAfterConnectionBroken = true;
    flags_.loginAgainDone = false;
    return Effect::Disconnect;
}

Effect ConnectionState::loginAgainSucceeded(bool tunnelDown) {
    flags_.loginAgain = false;
    if (!flags_.reconnectAfterConnectionBroken)
        return Effect::None;
    // With the tunnel down, connect now. Otherwise loginAgainDone makes the coming Disconnected
    // status return ConnectAfterLoginAgain.
    if (tunnelDown) {
        flags_.reconnectAfterConnectionBroken = false;
        return Effect::Connect;
    }
    // The tunnel's Disconnected status connects again.
    flags_.loginAgainDone = true;
    return Effect::None;
}

Effect ConnectionState::accessServerInvalid() {
    flags_.reconnectAfterServerInvalid = true;
    return Effect::Disconnect;
}

Effect ConnectionState::signedOutByAdministrator() {
    flags_.signedOutAlert = true;
    return Effect::LogOut;
}

Effect ConnectionState::tunnelDisconnected() {
    // The checks run in priority order: a pending logout beats a running login again, which beats
    // the two reconnect reasons. Only when none applies does the process status decide.
    if (flags_.logoutAfterStop)
        return Effect::LogOut;
    if (flags_.loginAgain) {
        // The login again decides about reconnecting.
        flags_.reconnectAfterServerInvalid = false;
        return Effect::None;
    }
    if (flags_.reconnectAfterConnectionBroken && flags_.loginAgainDone) {
        flags_.reconnectAfterConnectionBroken = false;
        flags_.loginAgainDone = false;
        return Effect::ConnectAfterLoginAgain;
    }
    if (flags_.reconnectAfterServerInvalid) {
        flags_.reconnectAfterServerInvalid = false;
        return Effect::ConnectAfterServerInvalid;
    }
    // A stop the user asked for is no failure.
    return processStatus_ == kStoppedByUser ? Effect::None : Effect::ReportStop;
}

}  // namespace mirel::client
