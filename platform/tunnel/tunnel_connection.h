#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/tunnel/tunnel_manager.h"

namespace mirel::platform {

// The tunnel of the program's configuration as the main window follows it, in
// place of the system VPN connection of a loaded configuration.
//
// Every event of the helper reaches the observer on the owner's thread (the one
// `post` runs functions on), one at a time, in the helper's order; status() read
// there is the status of the event being delivered, so no status is ever skipped
// (a connected tunnel that stops shows Disconnecting before Disconnected, also
// when its helper dies). Owner's thread only, except where a method says so.
class TunnelConnection {
  public:
    using Observer = std::function<void(const TunnelEvent&)>;

    virtual ~TunnelConnection() = default;

    // Invalid while no configuration is attached, else the last delivered status.
    virtual TunnelStatus status() const = 0;
    // Attaches the loaded configuration (the status becomes the tunnel's) or
    // detaches it (Invalid). No event is delivered for this.
    virtual void setConfigurationLoaded(bool loaded) = 0;
    virtual void setObserver(Observer observer) = 0;

    // Starts the helper with `options`. Empty on success, else why.
    virtual std::string startTunnel(const std::string& options) = 0;
    // Asks the helper to stop (reason 1); returns at once, the statuses follow.
    virtual void stopTunnel() = 0;

    // One request line to the running helper and its answer (see
    // TunnelManager::request); blocks the caller up to `timeout`.
    virtual std::optional<std::string> request(const std::string& line,
                                               std::chrono::milliseconds timeout) = 0;

    // A helper of an earlier run of the program still runs.
    virtual bool earlierRunActive() const = 0;
    // Ends that helper; blocks until it has gone (bounded by the stop bound).
    virtual void removeEarlierRun() = 0;
};

// Runs a function on the owner's thread later, in the order given.
using PostToOwner = std::function<void(std::function<void()>)>;

// The connection over the child-process tunnel manager made with `options`
// (its observer is the connection's own).
std::unique_ptr<TunnelConnection> createTunnelConnection(TunnelManagerOptions options,
                                                         PostToOwner post);

}  // namespace mirel::platform
