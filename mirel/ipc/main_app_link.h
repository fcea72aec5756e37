#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mirel/base/refusal_tally.h"
#include "mirel/base/signal.h"
#include "mirel/base/task_set.h"
#include "mirel/base/unique_fd.h"
#include "mirel/ipc/loopback_settings.h"
#include "mirel/model/tunnel_info.h"
#include "mirel/model/tunnel_statistic.h"

namespace mirel {

// What the desktop program's link hands to its agent. Every method is called
// on a connection's reader task, one at a time per connection; an
// implementation may block (the reader waits, and so do the following frames).
class mainAppLinkSink {
  public:
    virtual ~mainAppLinkSink() = default;
    // Fires `event` on the outer machine and returns once its action has run;
    // the result is ignored. Only "OuterEvent(StartVPNSuccess)" and
    // "OuterEvent(StopVPNSuccess)" ever arrive here.
    virtual void fireOuterEvent(const std::string& event) = 0;
    // Queues a quality record for the quality reporter (tunnelStatisticChannel),
    // tagged with the sign-in session it arrived in, waiting while that queue
    // is full.
    virtual void pushTunnelStatistic(const tunnelStatistic& record) = 0;
    // Queues a notification text (an apiResponse) on notificationChannel,
    // waiting while that queue is full.
    virtual void pushNotification(std::string text) = 0;
    // Adds an access-server address (already checked to be an IP address) to
    // networkInfo.excludedServers unless it is already listed.
    virtual void addExcludedServer(const std::string& address) = 0;
};

// The desktop program's end of the loopback link: listens on the first free
// port of the list on 127.0.0.1 (a port the kernel picks when every one is
// taken), closes at once every connection from a socket of another user (one
// summary line per interval, never a line each), admits only a helper that
// presents the current link token as its first frame, then sends it the
// tunnel parameters and a heartbeat every second, and passes what the helper
// reports to the sink.
//
// One authenticated connection at a time: a newly authenticated connection
// replaces (closes) the previous one. At most maxPendingConnections wait for
// their token at once; a new one closes the oldest of them. When the current
// connection reported a start and is then closed by the helper's side without
// a stop report (the helper died) and no new one replaced it, the sink gets
// "OuterEvent(StopVPNSuccess)" as after a stop. The latest tunnel parameters are the
// first frame of every authenticated connection, and later updates go to the
// current connection only.
//
// Lives as long as its agent; the destructor stops the listener and every
// connection and joins all tasks. The sink must outlive it. Thread-safe.
class mainAppLink {
  public:
    mainAppLink(loopbackSettings settings, mainAppLinkSink& sink);
    ~mainAppLink();
    mainAppLink(const mainAppLink&) = delete;
    mainAppLink& operator=(const mainAppLink&) = delete;

    // Tries the port list (then a port the kernel picks) once and starts the
    // accepting task. Returns true when a port is open; otherwise the task
    // tries again every listenRetryInterval until one is free. Call once.
    bool mainAppListen();
    // The listening port (networkInfo.localPort), 0 while none is open.
    int localPort() const { return local_port_.load(); }

    // The token a helper must present; replaces the previous one (so helpers
    // started with an older LoadVPN reply are refused). Connections already
    // admitted stay.
    void setLinkToken(std::string token);
    // Remembers `info` as the latest tunnel parameters and queues them for the
    // current connection, if one is admitted. Never blocks for long: a
    // connection whose queue stays full is ended.
    void updateTunnelInfo(const tunnelInfo& info);

    // Number of connections admitted so far (for tests and diagnostics).
    int admittedConnections() const { return admitted_.load(); }
    // Number of connections refused for their token so far (likewise).
    int refusedConnections() const { return refused_.load(); }
    // Number of failed accepts so far (likewise).
    int failedAccepts() const { return failed_accepts_.load(); }
    // Number of connections closed for coming from another user (likewise).
    long long refusedOtherUsers() const { return refused_other_users_.load(); }

  private:
    struct connection;

    void acceptLoop(std::shared_ptr<UniqueFd> listener);
    bool tryPortList(UniqueFd& listener, bool log_failures);
    bool fromOwnUser(int fd) const;
    void reportOtherUsers(refusalTally& tally);
    void mainAppReadFromSock(std::shared_ptr<connection> conn);
    void mainAppWriteToSock(std::shared_ptr<connection> conn);
    void keepExtensionAppAlive(std::shared_ptr<connection> conn);
    bool tokenAccepted(const std::string& presented);
    void admit(const std::shared_ptr<connection>& conn);
    // Returns false when the reader must end.
    bool handleFrame(std::uint8_t type, const std::string& payload);
    void retire(connection& conn);

    const loopbackSettings settings_;
    mainAppLinkSink& sink_;
    std::atomic<int> local_port_{0};
    std::atomic<int> admitted_{0};
    std::atomic<int> refused_{0};
    std::atomic<int> failed_accepts_{0};
    std::atomic<long long> refused_other_users_{0};
    const uid_t own_uid_;
    Signal shutdown_;

    std::mutex mutex_;  // guards the three below
    std::string token_;
    std::string latest_tunnel_frame_;
    std::shared_ptr<connection> current_;
    std::vector<std::weak_ptr<connection>> live_;    // every open connection, for shutdown
    std::deque<std::weak_ptr<connection>> pending_;  // not admitted yet, oldest first

    std::atomic<bool> listen_started_{false};
    taskSet tasks_;
};

}  // namespace mirel
