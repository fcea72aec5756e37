/*
 * Runs the desktop program's end of the loopback link to its helper. An accepting task takes
 * connections, closes those from other users and starts a reader task per connection; the reader
 * admits a connection only when its first frame carries the current link token. Admission makes it
 * current_ and starts a writer task and a heartbeat task, which share the connection's queue
 * `out`. Each connection's tasks share one `connection` through shared_ptr and end together when
 * retire() closes its stop signal and queue. All shared state behind mutex_ (token, latest tunnel
 * frame, current_, live_, pending_) is touched only under the lock, and retire() is called outside
 * it.
 */
#include "mirel/ipc/main_app_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "mirel/base/chan.h"
#include "mirel/base/logger.h"
#include "mirel/base/util.h"
#include "mirel/ipc/link_token.h"
#include "mirel/ipc/loopback_peer_owner.h"
#include "mirel/ipc/loopback_socket.h"
#include "mirel/model/api_response.h"
#include "mirel/model/ipc_frame.h"

namespace mirel {
namespace {
// Bounds each connection's queue of outgoing frames, which tunnel updates and heartbeats share;
// once 100 frames wait, updateTunnelInfo's try_push fails and the connection is ended.
constexpr std::size_t kSendQueueCapacity = 100;
}  // namespace

// One accepted connection: its socket, its stop signal and the frames waiting
// for its writer. Shared by the connection's tasks; the socket closes when the
// last of them lets go.
struct mainAppLink::connection {
    explicit connection(UniqueFd socket) : fd(std::move(socket)) {}
    UniqueFd fd;
    // Closed by retire(); every wait of this connection's tasks (readSome, writeAll, the heartbeat
    // wait) watches it, so closing it wakes them even though the socket stays open.
    Signal stop;
    // Closing it makes pop() yield no frame and push() fail, which ends the writer and heartbeat
    // tasks.
    Chan<std::string> out{kSendQueueCapacity};
};

// The effective uid is taken once here and compared with each peer's uid in fromOwnUser().
mainAppLink::mainAppLink(loopbackSettings settings, mainAppLinkSink& sink)
    : settings_(std::move(settings)), sink_(sink), own_uid_(::geteuid()) {}

mainAppLink::~mainAppLink() {
    // Closed first so that acceptLoop starts no task after the snapshot below: a connection
    // accepted after it is retired by the check in acceptLoop.
    shutdown_.close();
    std::vector<std::shared_ptr<connection>> open;
    {
        std::lock_guard lock(mutex_);
        for (auto& weak : live_)
            if (auto conn = weak.lock())
                open.push_back(std::move(conn));
        current_.reset();
    }
    // Retired outside the lock, since the tasks woken by retire() take mutex_ themselves on their
    // way out.
    for (auto& conn : open) retire(*conn);
    open.clear();
    // Joined only after every connection is retired and the listener stopped, so each task has a
    // reason to return.
    tasks_.joinAll();
}

bool mainAppLink::mainAppListen() {
    // exchange() makes only the first call start a task; later calls just report whether a port is
    // open now.
    if (listen_started_.exchange(true))
        return local_port_.load() != 0;
    // Shared with the accepting task, which keeps retrying into it when this first pass finds no
    // port.
    auto listener = std::make_shared<UniqueFd>();
    const bool opened = tryPortList(*listener, true);
    tasks_.start("mainAppListen", [this, listener] { acceptLoop(listener); });
    return opened;
}

bool mainAppLink::tryPortList(UniqueFd& listener, bool log_failures) {
    std::vector<int> ports = settings_.ports;
    // The kernel-picked port is appended only when allowed and 0 is not already in the list; for
    // ports {5000, 5001} the order tried is 5000, 5001, 0.
    const bool fallback =
        settings_.kernelPortFallback && std::find(ports.begin(), ports.end(), 0) == ports.end();
    if (fallback)
        ports.push_back(0);
    for (int port : ports) {
        std::string error;
        UniqueFd fd = listenLoopback(port, error);
        if (!fd) {
            if (log_failures)
                logMessagef(LogError, "Main app: Cannot listen -- %s", error.c_str());
            continue;
        }
        // Read back from the socket, so a kernel-picked port (asked for as 0) is stored as its
        // real number.
        local_port_.store(localPortOf(fd.get()));
        if (fallback && port == 0)
            logMessage(LogError,
                       "Main app: Every port of the list is taken, using one the "
                       "kernel picked");
        logMessagef(LogInfo, "Main app: Listen on 127.0.0.1:%d", local_port_.load());
        // On failure `listener` stays empty, which acceptLoop's retry loop tests.
        listener = std::move(fd);
        return true;
    }
    if (log_failures)
        logMessage(LogError, "Main app cannot find a port to listen");
    return false;
}

void mainAppLink::acceptLoop(std::shared_ptr<UniqueFd> listener) {
    // Without a port the link is not given up: the ports may free up later.
    while (!*listener) {
        // A true result is taken as shutdown and ends the task; otherwise the list is tried again
        // quietly.
        if (shutdown_.wait_for(settings_.listenRetryInterval))
            return;
        tryPortList(*listener, false);
    }
    refusalTally otherUsers(settings_.refusalLogInterval);
    for (;;) {
        UniqueFd fd;
        std::string error;
        // The deadline is the tally's due time, so a pending summary line gets written even when
        // no further connection arrives; with nothing counted the wait has no deadline.
        const ioStatus status =
            acceptOne(listener->get(), &shutdown_, fd, error, otherUsers.dueAt());
        // Checked after every result, including TimedOut, so a due summary is never held back.
        reportOtherUsers(otherUsers);
        if (status == ioStatus::Stopped)
            return;
        if (status == ioStatus::TimedOut)
            continue;
        // A peer whose uid cannot be found counts as another user; its socket closes when `fd`
        // goes out of scope on continue.
        if (status == ioStatus::Ok && !fromOwnUser(fd.get())) {
            // Any local user can connect to the port: closed before it costs a
            // thread or a log line of its own.
            refused_other_users_.fetch_add(1);
            otherUsers.add(std::chrono::steady_clock::now());
            continue;
        }
        if (status != ioStatus::Ok) {
            // Running out of descriptors and the like passes; keep accepting.
            logMessagef(LogError, "Main app: Cannot accept -- %s", error.c_str());
            failed_accepts_.fetch_add(1);
            // The pause keeps a lasting accept error from spinning the loop.
            if (shutdown_.wait_for(settings_.acceptRetryDelay))
                return;
            continue;
        }
        logMessage(LogInfo, "Main app: App Extension Accept");
        auto conn = std::make_shared<connection>(std::move(fd));
        std::shared_ptr<connection> oldest;
        {
            std::lock_guard lock(mutex_);
            // Expired entries are pruned at each accept, so the lists hold only connections some
            // task still owns.
            std::erase_if(live_, [](const auto& weak) { return weak.expired(); });
            live_.push_back(conn);
            // Connections that have not shown the token yet are bounded: each
            // holds a thread and descriptors until its token deadline.
            std::erase_if(pending_, [](const auto& weak) { return weak.expired(); });
            // The max() keeps at least one pending slot when the setting is 0; with a limit of 4
            // and 4 waiting, the front (oldest) is dropped and retired to make room.
            if (pending_.size() >= std::max<std::size_t>(settings_.maxPendingConnections, 1)) {
                oldest = pending_.front().lock();
                pending_.pop_front();
            }
            pending_.push_back(conn);
        }
        // `oldest` is empty when that connection ended between the pruning and lock().
        if (oldest) {
            logMessage(LogError,
                       "Main app: Too many connections without a link token, "
                       "closing the oldest");
            retire(*oldest);
        }
        // The destructor may have taken its snapshot of live_ before this connection joined it, so
        // it is retired here instead.
        if (shutdown_.closed()) {
            retire(*conn);
            return;
        }
        // Only a reader runs before admission; the writer and heartbeat start in admit().
        tasks_.start("mainAppReadFromSock", [this, conn] { mainAppReadFromSock(conn); });
    }
}

bool mainAppLink::fromOwnUser(int fd) const {
    const std::optional<uid_t> owner = loopbackPeerUid(fd);
    return owner && *owner == own_uid_;
}

void mainAppLink::reportOtherUsers(refusalTally& tally) {
    // Returns 0 until the interval opened by the first refusal has ended; an interval of 30000 ms
    // is printed as 30 s.
    const long long refused = tally.takeDue(std::chrono::steady_clock::now());
    if (refused > 0)
        logMessagef(
            LogError, "Main app: Refused %lld connections of other users in %lld s", refused,
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::seconds>(tally.interval()).count()));
}

void mainAppLink::setLinkToken(std::string token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
}

bool mainAppLink::tokenAccepted(const std::string& presented) {
    std::lock_guard lock(mutex_);
    // Checked against the token as it is now; connections already admitted are not checked again.
    return linkTokenMatches(token_, presented);
}

void mainAppLink::updateTunnelInfo(const tunnelInfo& info) {
    // Encoded outside the lock to keep the critical section short.
    std::string frame = encodeIpcFrame(ipcTypeTunnelInfo, info.toJson());
    std::shared_ptr<connection> stuck;
    {
        std::lock_guard lock(mutex_);
        // Kept even with no current connection, so admit() can send it to the next helper.
        latest_tunnel_frame_ = frame;
        // try_push never waits; its failure is taken as the helper no longer reading.
        if (current_ && !current_->out.try_push(std::move(frame)))
            stuck = current_;
    }
    if (stuck) {
        // A helper that has not read 100 frames is not taking part any more.
        logMessage(LogError, "Main app: Extension app does not read, closing its connection");
        retire(*stuck);
    }
}

void mainAppLink::admit(const std::shared_ptr<connection>& conn) {
    std::shared_ptr<connection> previous;
    {
        std::lock_guard lock(mutex_);
        // The new connection becomes current_ and the old one is handed back to be retired.
        previous = std::exchange(current_, conn);
        // The parameters are the first thing an admitted helper hears.
        if (!latest_tunnel_frame_.empty())
            conn->out.try_push(latest_tunnel_frame_);
    }
    if (previous) {
        logMessage(LogInfo, "Main app: A new extension app replaces the previous connection");
        retire(*previous);
    }
    admitted_.fetch_add(1);
    logMessage(LogInfo, "Main app: Extension app presented its link token");
    tasks_.start("mainAppWriteToSock", [this, conn] { mainAppWriteToSock(conn); });
    tasks_.start("keepExtensionAppAlive", [this, conn] { keepExtensionAppAlive(conn); });
}

// Stops the connection's tasks without closing the socket; the descriptor closes when the last
// task releases the connection.
void mainAppLink::retire(connection& conn) {
    conn.stop.close();
    conn.out.close();
}

void mainAppLink::mainAppReadFromSock(std::shared_ptr<connection> conn) {
    logMessage(LogDebug, "Goroutine(mainAppReadFromSock): Start");
    ipcFrameReader reader(settings_.maxFramePayload);
    // A readBlock of 0 falls back to 1024 bytes.
    std::vector<char> block(settings_.readBlock == 0 ? 1024 : settings_.readBlock);
    // Counted from the start of the reader; it bounds only the wait for the first frame.
    const auto token_deadline = std::chrono::steady_clock::now() + settings_.authTimeout;
    bool admitted = false;
    bool startReported = false;  // and no stop after it
    // Set only when a read fails or the peer closes, never on a stop or a token timeout.
    bool peerGone = false;
    ipcFrame frame;
    for (;;) {
        // Frames already buffered are taken before reading again, since one block may hold several
        // frames.
        const auto next = reader.next(frame);
        if (next == ipcFrameReader::Result::TooLarge) {
            logMessage(LogError,
                       "Goroutine(mainAppReadFromSock): Frame too large, closing the connection");
            break;
        }
        if (next == ipcFrameReader::Result::Frame) {
            if (!admitted) {
                // The first frame must be a link token and must match; anything else refuses the
                // connection.
                if (frame.type != ipcTypeLinkToken || !tokenAccepted(frame.payload)) {
                    logMessage(LogError,
                               "Main app: Refuse a connection without a valid link token");
                    ++refused_;
                    break;
                }
                admitted = true;
                {
                    std::lock_guard lock(mutex_);
                    // Removed from pending_ so it no longer counts toward the limit and cannot be
                    // closed as the oldest.
                    std::erase_if(pending_, [&](const auto& weak) { return weak.lock() == conn; });
                }
                admit(conn);
                continue;
            }
            if (frame.type == ipcTypeOuterEvent && isHelperOuterEvent(frame.payload))
                startReported = frame.payload != kStopVPNSuccessEvent;
            if (!handleFrame(frame.type, frame.payload))
                break;
            continue;
        }
        const readResult result = readSome(conn->fd.get(), block.data(), block.size(), &conn->stop,
                                           admitted ? std::nullopt : std::optional(token_deadline));
        if (result.status == ioStatus::Stopped)
            break;
        if (result.status == ioStatus::TimedOut) {
            logMessage(LogError, "Main app: No link token in time, closing the connection");
            break;
        }
        // Both PeerClosed and Error arrive here, which is why only this path sets peerGone.
        if (result.status != ioStatus::Ok) {
            logMessage(LogError, "Goroutine(mainAppReadFromSock): Cannot read -- " + result.error);
            peerGone = true;
            break;
        }
        reader.append(block.data(), result.bytes);
    }
    // Ends the writer and heartbeat of this connection too.
    retire(*conn);
    bool wasCurrent = false;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(pending_, [&](const auto& weak) { return weak.lock() == conn; });
        // current_ is cleared only when it is still this connection; a replacement stays current.
        if (current_ == conn) {
            current_.reset();
            wasCurrent = true;
        }
    }
    // The helper is gone (killed, its watchdog, a reset) after reporting a start
    // and without reporting a stop, and no new helper has taken its place: its
    // tunnel is gone too.
    if (startReported && peerGone && wasCurrent && !shutdown_.closed()) {
        logMessage(LogError, "Main app: Extension app is gone without a stop report, tunnel ended");
        // The sink is told the tunnel stopped, as if the helper had reported it.
        sink_.fireOuterEvent(std::string(kStopVPNSuccessEvent));
    }
    logMessage(LogDebug, "Goroutine(mainAppReadFromSock): Closed");
}

bool mainAppLink::handleFrame(std::uint8_t type, const std::string& payload) {
    switch (type) {
        case ipcTypeOuterEvent:
            // Events other than the helper's own are logged and dropped; the connection stays.
            if (!isHelperOuterEvent(payload)) {
                logMessagef(LogError, "Goroutine(mainAppReadFromSock): Ignore event -- %s",
                            printableExcerpt(payload).c_str());
                return true;
            }
            sink_.fireOuterEvent(payload);
            // The helper has stopped its tunnel: this connection is done.
            return payload != kStopVPNSuccessEvent;
        case ipcTypeTunnelStatistic: {
            // A statistic that does not decode ends the connection, unlike an ignored event.
            const auto record = tunnelStatistic::fromJson(payload);
            if (!record) {
                logMessagef(LogError,
                            "Goroutine(mainAppReadFromSock): Cannot decode tunnel statistic -- %s",
                            printableExcerpt(payload).c_str());
                return false;
            }
            sink_.pushTunnelStatistic(*record);
            return true;
        }
        case ipcTypeVpnProcessStatus: {
            apiExtraInfo extra;
            extra.VpnProcessStatus = decodeProcessStatus(payload);
            sink_.pushNotification(
                generateApiResponseByCodeWithExtraInfo(code::VpnProcessStatus, extra));
            return true;
        }
        case ipcTypeFailedServer:
            // A payload that is not an IP address is dropped and the connection stays.
            if (!isIpAddress(payload)) {
                logMessagef(LogError, "Goroutine(mainAppReadFromSock): Ignore failed server -- %s",
                            printableExcerpt(payload).c_str());
                return true;
            }
            sink_.addExcludedServer(payload);
            return true;
        // An unknown frame type ends the connection.
        default:
            logMessage(LogError, "Goroutine(mainAppReadFromSock): Receive unknown type");
            return false;
    }
}

void mainAppLink::mainAppWriteToSock(std::shared_ptr<connection> conn) {
    logMessage(LogDebug, "Goroutine(mainAppWriteToSock): Start");
    for (;;) {
        auto frame = conn->out.pop();
        // Frames left behind by a stopped connection are not this helper's any more.
        if (!frame || conn->stop.closed()) {
            logMessage(LogInfo, "Extension app is closed");
            break;
        }
        std::string error;
        // No deadline: the write waits for room until it finishes, fails or the connection is
        // stopped.
        const ioStatus status = writeAll(conn->fd.get(), *frame, &conn->stop, error);
        if (status == ioStatus::Stopped) {
            logMessage(LogInfo, "Extension app is closed");
            break;
        }
        // Only the queue is closed here, not the stop signal, so the reader keeps reading and ends
        // the connection itself.
        if (status != ioStatus::Ok) {
            logMessagef(LogError, "Goroutine(mainAppWriteToSock): Can't Write -- %s",
                        error.c_str());
            // The helper is gone: the reader still takes what it sent before and
            // then ends the connection.
            conn->out.close();
            logMessage(LogDebug, "Goroutine(mainAppWriteToSock): Closed");
            return;
        }
    }
    retire(*conn);
    ::shutdown(conn->fd.get(), SHUT_RDWR);
    logMessage(LogDebug, "Goroutine(mainAppWriteToSock): Closed");
}

void mainAppLink::keepExtensionAppAlive(std::shared_ptr<connection> conn) {
    logMessage(LogDebug, "Goroutine(keepExtensionAppAlive): Start");
    // Encoded once and queued again at each interval.
    const std::string heartbeat = encodeIpcFrame(ipcTypeHeartbeat, kHeartbeatPayload);
    while (!conn->stop.wait_for(settings_.heartbeatInterval)) {
        logMessage(LogDebug, "Goroutine(keepExtensionAppAlive): Send hearbeat to extension app");
        // push() fails once the queue is closed, which ends this task.
        if (!conn->out.push(heartbeat))
            break;
    }
    logMessage(LogDebug, "Goroutine(keepExtensionAppAlive): Closed");
}

}  // namespace mirel
