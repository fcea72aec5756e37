#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/base/chan.h"
#include "mirel/base/signal.h"
#include "mirel/base/task_set.h"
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
    // Queues one frame and waits until every frame queued so far is written, or
    // the oldest of them has waited sendWait (so reports on a link that writes
    // nothing wait sendWait in all, not each), or no connection can write them:
    // every connection attempt failed or its writer ended. A frame that finds
    // the queue full for sendWait is dropped with an error line. Frames stay
    // queued for a later connection either way.
    void sendMessageToMainApp(std::string_view payload, std::uint8_t type);
    // Queues one frame as sendMessageToMainApp does and returns at once: for a
    // report that the caller's next sendMessageToMainApp waits for with its own.
    void queueMessageToMainApp(std::string_view payload, std::uint8_t type);
    // From now on no send waits for its frame (nor does one waiting now): the
    // process is stopping, and whoever stopped it waits for its end, not for a
    // link that may write nothing. Frames stay queued; stop() still writes what
    // the connection takes at once. Any thread.
    void endSendWaits();
    // Stops every task and joins it, as the destructor does; the frames still
    // queued go out as far as the connection takes them without waiting, later
    // ones are dropped. Idempotent. Not from a task of the link.
    void stop();
    // The names of the link's tasks that have not ended, for a caller that gave
    // up waiting on stop (the watchdog, say, held in its exit hook).
    std::vector<std::string> runningTasks() const { return tasks_.running(); }

  private:
    struct connection;
    using Clock = std::chrono::steady_clock;
    // One frame on the send queue, with the time it was queued.
    struct queuedFrame {
        std::string bytes;
        Clock::time_point queued;
    };

    void connectTask(int port);
    void extensionAppReadFromSock(std::shared_ptr<connection> conn);
    void extensionAppWriteToSock(std::shared_ptr<connection> conn);
    // Queues one frame; false (logged) when the queue stayed full for `wait`.
    bool queueFrame(std::string_view payload, std::uint8_t type, Clock::time_point queued,
                    std::chrono::milliseconds wait);
    void selfDestroyed(std::shared_ptr<connection> conn);
    // A frame queued at `queued` was written (or given up by its writer).
    void frameDone(Clock::time_point queued);
    // A connection attempt or a writer task begins (+1) or ends (-1).
    void writersChange(int by);

    const loopbackSettings settings_;
    extensionAppLinkSink& sink_;
    exitHook on_exit_;
    Signal shutdown_;
    std::mutex mutex_;
    std::string token_;
    std::vector<std::weak_ptr<connection>> live_;  // for shutdown
    Chan<queuedFrame> extensionUnixChannel_{100};
    // What sendMessageToMainApp waits on, under sendMutex_: the queue times of
    // the frames not written yet, whether a connection was ever tried, and how
    // many attempts and writers may still write them.
    std::mutex sendMutex_;
    std::condition_variable sendProgress_;
    std::multiset<Clock::time_point> unwritten_;
    bool connectionTried_ = false;
    bool waitsEnded_ = false;
    int writers_ = 0;
    taskSet tasks_;
};

}  // namespace mirel
