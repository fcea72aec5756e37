/*
 * Runs the tunnel helper's end of the loopback link. A connect task dials the port and sends the
 * link token as the first frame. It then starts three tasks that share one connection: a reader, a
 * writer and a watchdog. The reader passes tunnel parameters to the sink and pushes heartbeats
 * into the connection's channel, and the watchdog pops that channel. The writer drains the
 * link-wide send queue. Senders wait on the state guarded by sendMutex_ (unwritten_, writers_,
 * connectionTried_, waitsEnded_), which frameDone and writersChange update and signal through
 * sendProgress_. stop closes shutdown_ first, so every socket wait returns Stopped before the
 * tasks are joined.
 */
#include "mirel/ipc/extension_app_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "mirel/base/logger.h"
#include "mirel/base/unique_fd.h"
#include "mirel/ipc/loopback_socket.h"
#include "mirel/model/ipc_frame.h"

namespace mirel {
namespace {
// Capacity of each connection's heartbeat channel; the reader stops when a push onto it fails.
constexpr std::size_t kHeartbeatQueueCapacity = 1000;
// How often an idle writer looks whether the link is shutting down.
constexpr std::chrono::milliseconds kIdleCheck{200};
}  // namespace

// Shared by its reader, writer and watchdog through shared_ptr; live_ keeps only weak references,
// so the connection and its socket go away when the last of these tasks ends.
struct extensionAppLink::connection {
    explicit connection(UniqueFd socket) : fd(std::move(socket)) {}
    UniqueFd fd;
    Signal stop;
    Chan<char> heartbeats{kHeartbeatQueueCapacity};
};

extensionAppLink::extensionAppLink(loopbackSettings settings, extensionAppLinkSink& sink,
                                   exitHook on_exit)
    : settings_(std::move(settings)),
      sink_(sink),
      on_exit_(on_exit ? std::move(on_exit) : exitHook([](int status) { ::_exit(status); })) {}

// The default hook is set in the constructor, so on_exit_ is never empty when the watchdog calls
// it.
extensionAppLink::~extensionAppLink() {
    stop();
}

// Closing shutdown_ before anything else makes connect, read and write waits return Stopped, and
// lets a woken watchdog see the stop and return instead of calling the exit hook.
void extensionAppLink::stop() {
    shutdown_.close();
    extensionUnixChannel_.close();
    std::vector<std::shared_ptr<connection>> open;
    {
        std::lock_guard lock(mutex_);
        for (auto& weak : live_)
            if (auto conn = weak.lock())
                open.push_back(std::move(conn));
    }
    // Wakes the watchdogs at once.
    for (auto& conn : open) conn->heartbeats.close();
    // Drops the strong references before joining, so no connection outlives its tasks because stop
    // still holds it.
    open.clear();
    tasks_.joinAll();
}

void extensionAppLink::setLinkToken(std::string token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
}

// connectionTried_ lets a waiting sender give up once writers_ falls back to zero; before any
// attempt, writers_ being zero means nothing yet.
void extensionAppLink::extensionAppConnect(int port) {
    {
        std::lock_guard lock(sendMutex_);
        connectionTried_ = true;
    }
    writersChange(+1);  // handed on to the connection's writer when it connects
    tasks_.start("extensionAppConnect", [this, port] { connectTask(port); });
}

void extensionAppLink::writersChange(int by) {
    std::lock_guard lock(sendMutex_);
    writers_ += by;
    sendProgress_.notify_all();
}

// Erases one element through its iterator: erasing by key would drop every frame queued at the
// same time point, and their senders would stop waiting early.
void extensionAppLink::frameDone(Clock::time_point queued) {
    std::lock_guard lock(sendMutex_);
    if (const auto it = unwritten_.find(queued); it != unwritten_.end())
        unwritten_.erase(it);
    sendProgress_.notify_all();
}

void extensionAppLink::connectTask(int port) {
    // Until the writer runs, this attempt is what may still write the queued frames.
    bool writerStarted = false;
    // Gives back the attempt's writer count on every early return, so senders waiting for a
    // connection that never came stop at once. Once writerStarted is true, the writer's own
    // writersChange(-1) takes over the count.
    struct attemptEnd {
        extensionAppLink& link;
        const bool& writerStarted;
        ~attemptEnd() {
            if (!writerStarted)
                link.writersChange(-1);
        }
    } end{*this, writerStarted};
    logMessage(LogInfo, "Extension app: Communicate with main app is ready");
    std::string error;
    // Passing shutdown_ lets stop abort a connect that is still pending.
    UniqueFd fd = connectLoopback(port, error, &shutdown_);
    if (!fd) {
        if (!shutdown_.closed())  // a stop that ends the attempt is no failure
            logMessage(LogError, "Extension App: Can't dial " + error);
        return;
    }
    logMessage(LogInfo, "Extension app: Connect to main app");
    std::string token;
    {
        std::lock_guard lock(mutex_);
        token = token_;
    }
    // The empty token is still sent, so the link fails on the other side rather than here.
    if (token.empty())
        logMessage(LogError, "Extension app: No link token, the main app will refuse the link");
    // The token goes first, before the writer can send anything else.
    if (writeAll(fd.get(), encodeIpcFrame(ipcTypeLinkToken, token), &shutdown_, error) !=
        ioStatus::Ok) {
        logMessagef(LogError, "Goroutine(extensionAppWriteToSock): Can't Write -- %s",
                    error.c_str());
        return;
    }
    auto conn = std::make_shared<connection>(std::move(fd));
    {
        std::lock_guard lock(mutex_);
        // Expired entries are pruned on each new connection, so live_ grows only with connections
        // that are still alive.
        std::erase_if(live_, [](const auto& weak) { return weak.expired(); });
        live_.push_back(conn);
    }
    // Runs the writer inline: its main loop is skipped because shutdown_ is closed, and only its
    // no-wait drain runs. The reader and watchdog are never started.
    if (shutdown_.closed()) {
        // A stop before the writer ran: what is queued still goes as far as the
        // connection takes it at once.
        writerStarted = true;
        extensionAppWriteToSock(conn);
        return;
    }
    tasks_.start("extensionAppReadFromSock", [this, conn] { extensionAppReadFromSock(conn); });
    tasks_.start("extensionAppWriteToSock", [this, conn] { extensionAppWriteToSock(conn); });
    // Set only after the writer task is started, so that if starting throws, the guard still
    // returns the count.
    writerStarted = true;
    tasks_.start("selfDestroyed", [this, conn] { selfDestroyed(conn); });
}

void extensionAppLink::extensionAppReadFromSock(std::shared_ptr<connection> conn) {
    logMessage(LogDebug, "Goroutine(extensionAppReadFromSock): Start");
    // The reader buffers bytes and reports a frame, a need for more data, or an announced payload
    // above maxFramePayload.
    ipcFrameReader reader(settings_.maxFramePayload);
    // A readBlock of 0 falls back to 1024 bytes.
    std::vector<char> block(settings_.readBlock == 0 ? 1024 : settings_.readBlock);
    ipcFrame frame;
    for (bool running = true; running;) {
        // Buffered frames are parsed before any read. After each frame the loop continues, so
        // several frames that arrive in one read are all handled before the next recv.
        const auto next = reader.next(frame);
        if (next == ipcFrameReader::Result::TooLarge) {
            logMessage(
                LogError,
                "Goroutine(extensionAppReadFromSock): Frame too large, closing the connection");
            break;
        }
        if (next == ipcFrameReader::Result::Frame) {
            switch (frame.type) {
                case ipcTypeTunnelInfo: {
                    std::string error;
                    const auto info = tunnelInfo::fromJson(frame.payload, &error);
                    if (!info) {
                        // The payload carries the keys: its size only, never its bytes.
                        logMessage(
                            LogError,
                            "Goroutine(extensionAppReadFromSock): Cannot unmarshal message(" +
                                std::to_string(frame.payload.size()) + " bytes) from main app -- " +
                                error);
                        running = false;
                        break;
                    }
                    sink_.updateTunnelInfo(*info);
                    // The logger masks "ZantivpnKey" and "TunnelKeys".
                    logMessage(LogDebug, "(Extension): Update tunnel info -- " + frame.payload);
                    break;
                }
                case ipcTypeHeartbeat:
                    // The payload is not looked at: any heartbeat frame counts.
                    if (!conn->heartbeats.push(1))
                        running = false;
                    break;
                // Any other frame type ends the connection's reader.
                default:
                    running = false;
                    break;
            }
            continue;
        }
        // Stopped ends the loop without a log line. PeerClosed, with error "EOF", and real errors
        // are logged.
        const readResult result = readSome(conn->fd.get(), block.data(), block.size(), &shutdown_);
        if (result.status == ioStatus::Stopped)
            break;
        if (result.status != ioStatus::Ok) {
            logMessage(LogError,
                       "Goroutine(extensionAppReadFromSock): Cannot read -- " + result.error);
            break;
        }
        reader.append(block.data(), result.bytes);
    }
    // The heartbeat channel is not closed here: after the main app goes away, the watchdog waits
    // out watchdogTimeout and then ends the process.
    conn->stop.close();
    logMessage(LogDebug, "Goroutine(extensionAppReadFromSock): Closed");
}

void extensionAppLink::extensionAppWriteToSock(std::shared_ptr<connection> conn) {
    logMessage(LogDebug, "Goroutine(extensionAppWriteToSock): Start");
    // It does not follow the reader: reports still go out after the reader has
    // ended, until a write fails.
    // What is left of a frame the link's stop interrupted.
    std::optional<queuedFrame> cut;
    bool failed = false;
    while (!shutdown_.closed()) {
        // The 200 ms timeout makes an idle writer look at shutdown_ again.
        auto frame = extensionUnixChannel_.pop_for(kIdleCheck);
        if (!frame)
            continue;
        std::string error;
        std::size_t written = 0;
        const ioStatus status =
            writeAll(conn->fd.get(), frame->bytes, &shutdown_, error, std::nullopt, &written);
        // The sent prefix is cut from the frame, so the drain below resumes exactly where the
        // stream stopped and keeps the frame boundaries aligned.
        if (status == ioStatus::Stopped) {
            frame->bytes.erase(0, written);
            cut = std::move(frame);
            break;
        }
        // Called on a failed write too, so the sender of that frame stops waiting for it.
        frameDone(frame->queued);
        if (status != ioStatus::Ok) {
            logMessagef(LogError, "Goroutine(extensionAppWriteToSock): Can't Write -- %s",
                        error.c_str());
            failed = true;
            break;
        }
    }
    // The last reports of a stopping helper come right before the stop: what
    // the connection takes at once still goes, nothing waits for room.
    for (auto frame = std::move(cut); !failed;) {
        if (!frame && !(frame = extensionUnixChannel_.try_pop()))
            break;
        std::string error;
        std::size_t written = 0;
        failed = writeAll(conn->fd.get(), frame->bytes, nullptr, error, Clock::now(), &written) !=
                 ioStatus::Ok;
        // Example: 100 bytes, 60 taken, then TimedOut. The loop breaks without frameDone, and no
        // later frame follows the partial one. With 0 bytes written, the frame is marked done and
        // the loop ends because failed is set.
        if (failed && written > 0 && written < frame->bytes.size())
            break;  // a frame cut short ends the stream: none may follow it
        frameDone(frame->queued);
        frame.reset();
    }
    ::shutdown(conn->fd.get(), SHUT_RDWR);
    writersChange(-1);
    logMessage(LogDebug, "Goroutine(extensionAppWriteToSock): Closed");
}

void extensionAppLink::selfDestroyed(std::shared_ptr<connection> conn) {
    logMessage(LogDebug, "Goroutine(selfDestroyed): Start");
    for (;;) {
        // Each heartbeat starts a new full watchdogTimeout wait. pop_for also returns empty when
        // stop closes the channel; the shutdown_ check then tells a stop apart from silence.
        if (conn->heartbeats.pop_for(settings_.watchdogTimeout))
            continue;
        if (shutdown_.closed())
            return;
        logMessage(LogError,
                   "Goroutine(selfDestroyed): Cannot get heartbeat from main app, destroy myself");
        on_exit_(1);
        return;
    }
}

bool extensionAppLink::queueFrame(std::string_view payload, std::uint8_t type,
                                  Clock::time_point queued, std::chrono::milliseconds wait) {
    {
        std::lock_guard lock(sendMutex_);
        // Recorded before the push: otherwise the writer could write the frame and call frameDone
        // before this insert, which would leave a stale time that keeps senders waiting until the
        // deadline.
        unwritten_.insert(queued);
    }
    if (extensionUnixChannel_.push_for(queuedFrame{encodeIpcFrame(type, payload), queued}, wait))
        return true;
    // Removes the time recorded above, because the frame never entered the queue.
    frameDone(queued);
    logMessagef(LogError, "Extension app: Send queue to main app is full, frame of type %u dropped",
                static_cast<unsigned>(type));
    return false;
}

void extensionAppLink::queueMessageToMainApp(std::string_view payload, std::uint8_t type) {
    // A zero wait drops the frame at once if the queue is full.
    queueFrame(payload, type, Clock::now(), std::chrono::milliseconds(0));
}

void extensionAppLink::endSendWaits() {
    std::lock_guard lock(sendMutex_);
    waitsEnded_ = true;
    sendProgress_.notify_all();
}

void extensionAppLink::sendMessageToMainApp(std::string_view payload, std::uint8_t type) {
    const auto queued = Clock::now();
    bool waitsEnded = false;
    {
        std::lock_guard lock(sendMutex_);
        waitsEnded = waitsEnded_;
    }
    // After endSendWaits, a full queue also drops the frame at once.
    if (!queueFrame(payload, type, queued,
                    waitsEnded ? std::chrono::milliseconds(0) : settings_.sendWait))
        return;
    std::unique_lock lock(sendMutex_);
    // Stops when every frame is written, or a connection was tried and no attempt or writer is
    // left, or waits were ended. Before any attempt, writers_ is zero but the sender still waits
    // for a connection until the deadline.
    while (!unwritten_.empty() && !(connectionTried_ && writers_ == 0) && !waitsEnded_) {
        // The deadline follows the oldest unwritten frame, not this one. Example: with sendWait
        // 3000 ms and the oldest frame queued at t=0, a send at t=2500 waits at most 500 ms.
        const auto deadline = *unwritten_.begin() + settings_.sendWait;
        if (Clock::now() >= deadline)
            return;
        sendProgress_.wait_until(lock, deadline);
    }
}

}  // namespace mirel
