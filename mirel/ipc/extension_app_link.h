#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/base/chan.h"
#include "mirel/base/signal.h"
#include "mirel/base/task_set.h"
#include "mirel/base/wait_group.h"
#include "mirel/ipc/loopback_settings.h"
#include "mirel/model/tunnel_info.h"

namespace mirel {

// What the tunnel helper's link hands to its agent. Called on the reader task.
class extensionAppLinkSink {
  public:
    virtual ~extensionAppLinkSink() = default;
    // Copies every field of `info` but ExcludeRouteEntries into the agent's
    // tunInfo under tunnelMutex and rebuilds the key table (updateTunnelKey),
    // all under that lock.
    virtual void updateTunnelInfo(const tunnelInfo& info) = 0;
};

// The tunnel helper's end of the loopback link: connects to the desktop
// program's agent, presents the link token as its first frame, takes the
// tunnel parameters and heartbeats, and sends reports with
// sendMessageToMainApp. When no heartbeat arrives for watchdogTimeout, it
// ends the process with status 1 through the exit hook.
//
// The send queue (extensionUnixChannel) belongs to the link, not to a
// connection: frames sent before the connection exists wait for it.
// The destructor stops every task and joins it (the process normally ends
// first). The sink must outlive the link. Thread-safe.
class extensionAppLink {
  public:
    // Ends the process with the status; the default is _exit, which flushes nothing.
    using exitHook = std::function<void(int status)>;

    extensionAppLink(loopbackSettings settings, extensionAppLinkSink& sink, exitHook on_exit = {});
    ~extensionAppLink();
    extensionAppLink(const extensionAppLink&) = delete;
    extensionAppLink& operator=(const extensionAppLink&) = delete;

    // The token from the start options ("extra"."linkToken"); set it before
    // extensionAppConnect. It is never logged.
    void setLinkToken(std::string token);
    // Starts connecting to 127.0.0.1:`port` on a background task and returns.
    // One attempt: on failure there is no link and no watchdog. Each call makes
    // one more connection.
    void extensionAppConnect(int port);
    // Queues one frame and waits until every frame queued so far is written,
    // or sendWait has passed. A frame that finds the queue full for sendWait is
    // dropped with an error line.
    void sendMessageToMainApp(std::string_view payload, std::uint8_t type);
    // Stops every task and joins it, as the destructor does; later frames are
    // dropped. Idempotent. Not from a task of the link.
    void stop();
    // The names of the link's tasks that have not ended, for a caller that gave
    // up waiting on stop (the watchdog, say, held in its exit hook).
    std::vector<std::string> runningTasks() const { return tasks_.running(); }

  private:
    struct connection;

    void connectTask(int port);
    void extensionAppReadFromSock(std::shared_ptr<connection> conn);
    void extensionAppWriteToSock(std::shared_ptr<connection> conn);
    void selfDestroyed(std::shared_ptr<connection> conn);

    const loopbackSettings settings_;
    extensionAppLinkSink& sink_;
    exitHook on_exit_;
    Signal shutdown_;
    std::mutex mutex_;
    std::string token_;
    std::vector<std::weak_ptr<connection>> live_;  // for shutdown
    Chan<std::string> extensionUnixChannel_{100};
    WaitGroup extensionMessageWaitGroup_;
    taskSet tasks_;
};

}  // namespace mirel
