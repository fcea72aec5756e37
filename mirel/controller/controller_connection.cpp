/*
 * Runs one controller connection. It writes whole messages, starts counted tasks on detached
 * threads, and reads incoming bytes. The reader reassembles the bytes into messages and posts each
 * one, in order, to a strand that calls handlePacket. Failures reach the sink on a detached task
 * of their own. stop() closes the signal under the start mutex, so no task can count in
 * afterwards, and then waits on the wait group. A thread-local owner marker lets a task call
 * stop() without waiting for itself. Every task holds a shared_ptr, so the context outlives all of
 * them.
 */
#include "mirel/controller/controller_connection.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "mirel/base/json_writer.h"
#include "mirel/base/logger.h"
#include "mirel/base/spawn.h"
#include "mirel/controller/control_header.h"
#include "mirel/controller/controller_dispatch.h"
#include "mirel/controller/frame_assembler.h"

namespace mirel {
namespace {

using Clock = std::chrono::steady_clock;

// The connection whose counted task runs on this thread, if any: a stop called
// from there must not wait for itself.
thread_local const ControllerConnection* tl_task_owner = nullptr;

// Each read takes at most this many bytes. The frame assembler joins longer messages from several
// reads.
constexpr std::size_t kReadSize = 1024;

}  // namespace

std::shared_ptr<ControllerConnection> ControllerConnection::create(
    std::unique_ptr<TlsConnection> tls, controllerSettings settings,
    std::shared_ptr<controllerMessageSink> sink) {
    // The constructor is private, so every instance is owned by a shared_ptr. shared_from_this in
    // the tasks depends on that.
    return std::shared_ptr<ControllerConnection>(
        new ControllerConnection(std::move(tls), std::move(settings), std::move(sink)));
}

ControllerConnection::ControllerConnection(std::unique_ptr<TlsConnection> tls,
                                           controllerSettings settings,
                                           std::shared_ptr<controllerMessageSink> sink)
    : tls_(std::move(tls)), settings_(std::move(settings)), sink_(std::move(sink)) {}

// Every task holds the context, so by now none runs.
ControllerConnection::~ControllerConnection() {
    // Closes the signal even when stop() was never called.
    stop_.close();
}

void ControllerConnection::reportFailure(std::int64_t code) {
    // Always a task of its own: the connection stop it leads to waits for this
    // connection's tasks, the caller possibly among them.
    try {
        // The captured shared_ptr keeps the connection alive until the sink has been told.
        spawnDetached("connectionFailed", [self = shared_from_this(), code] {
            self->sink_->connectionFailed(self, code);
        });
        // Counted only once the task exists. When the spawn throws, the failure is only logged and
        // the sink never hears of it.
        ++failures_reported_;
    } catch (const std::system_error& e) {
        logMessage(LogError,
                   std::string("Agent: cannot report the broken connection -- ") + e.what());
    }
}

// The header is decoded only for the log line. A message shorter than 12 bytes is refused before
// any byte is written.
std::string ControllerConnection::sendMessageToController(std::string_view message) {
    const auto header = controlHeader::decode(message);
    if (!header)
        return "message shorter than its header";
    logMessage(LogDebug, "Send Packet: Sequence: " + std::to_string(header->Sequence) +
                             ", Command: " + std::to_string(header->Command) +
                             ", Content: " + jsonOnOneLine(message.substr(kControlHeaderSize)));
    // A failed write goes both ways: it is returned to the caller and reported to the sink as code
    // 1.
    std::string error = tls_->writeAll(message, settings_.writeDeadline);
    if (!error.empty())
        reportFailure(1);
    return error;
}

// startTask counts the task in but never out: each body must call tasks_.done() on every way out,
// or stop() waits forever.
bool ControllerConnection::startTask(const char* name, std::function<void()> body) {
    std::lock_guard lock(start_mutex_);
    if (stop_.closed()) {
        logMessagef(LogError, "Agent: connection already stopped, %s not started", name);
        return false;
    }
    // Counted in before the spawn, so a stop right after this call still waits for the task. A
    // failed spawn undoes the count below.
    tasks_.add(1);
    try {
        spawnDetached(name, [self = shared_from_this(), body = std::move(body)] {
            // Marks this thread so that a stop() called from inside body returns instead of
            // waiting on its own count.
            tl_task_owner = self.get();
            body();
            tl_task_owner = nullptr;
        });
    } catch (const std::system_error& e) {
        tasks_.done();
        logMessagef(LogError, "Agent: cannot start %s -- %s", name, e.what());
        return false;
    }
    return true;
}

void ControllerConnection::stop() {
    logMessage(LogDebug, "Goroutine: Waiting for all goroutine closed");
    {
        std::lock_guard lock(start_mutex_);
        // Closed under the start mutex: a task that passed the closed check has already counted
        // in, so the wait below covers it.
        stop_.close();
    }
    if (tl_task_owner == this) {
        logMessage(LogError, "Goroutine: connection stop called from its own task, not waiting");
        return;
    }
    tasks_.wait();
    logMessage(LogDebug, "Goroutine: All goroutine closed");
}

void closeTlsConnection(const std::shared_ptr<ControllerConnection>& conn) {
    if (conn) {
        conn->stop();
        return;
    }
    logMessage(LogDebug, "Goroutine: Waiting for all goroutine closed");
    logMessage(LogDebug, "Goroutine: All goroutine closed");
}

// When readFromConn throws, it skips its own count-out and report. The wrapper does both, always
// with code 55, even when the stop was already closed.
bool ControllerConnection::startReader() {
    return startTask("readFromConn", [this] {
        std::string fault;
        try {
            readFromConn();
            return;
        } catch (const std::exception& e) {
            fault = e.what();
        } catch (...) {
            fault = "unknown exception";
        }
        // The loop never reached its exit step: count out, then report the fault.
        logMessage(LogDebug, "Goroutine: readFromConn Closing");
        tasks_.done();
        logMessage(LogDebug, "Goroutine: readFromConn Closed");
        logMessage(LogError, "Goroutine(readFromConn) occur an unexpected error: " + fault);
        reportFailure(55);
        ++readers_ended_;
    });
}

void ControllerConnection::readFromConn() {
    logMessage(LogDebug, "Goroutine: readFromConn Start");
    // Only the stop path clears this. An idle timeout, a read error or an oversized message all
    // end as broken and report code 1.
    bool broken = true;  // whether the exit reports a broken connection
    FrameAssembler frames(settings_.maxBodyLength);
    std::array<char, kReadSize> buffer;
    std::string message;
    auto idleSince = Clock::now();
    for (;;) {
        if (stop_.closed()) {
            broken = false;
            break;
        }
        const auto idle = Clock::now() - idleSince;
        // Idle time runs from the last read that brought bytes. Timeouts and wake-ups do not reset
        // it.
        if (idle >= settings_.idleLimit) {
            logMessagef(LogError, "Agent: nothing received from the controller for %lld ms",
                        static_cast<long long>(settings_.idleLimit.count()));
            break;
        }
        // Wake at the idle limit when it comes before the next regular wake-up.
        const auto wait = std::min<std::chrono::milliseconds>(
            settings_.readWakeup,
            std::chrono::ceil<std::chrono::milliseconds>(settings_.idleLimit - idle));
        // Passing the stop signal's descriptor lets a stop wake the read at once (Woken) instead
        // of after the wait.
        const auto got = tls_->read(buffer.data(), buffer.size(), wait, stop_.fd());
        if (got.status == TlsConnection::ReadStatus::TimedOut ||
            got.status == TlsConnection::ReadStatus::Woken)
            continue;
        if (got.status != TlsConnection::ReadStatus::Data) {
            // End of stream, a reset or any other hard error: nothing more will come.
            logMessage(LogError, "Error occurs when read: " + got.error + " \n");
            break;
        }
        if (got.bytes == 0)
            continue;
        idleSince = Clock::now();
        bytes_received_ += got.bytes;
        frames.append(std::string_view(buffer.data(), got.bytes));
        FrameAssembler::Status status;
        // One read may hold several whole messages, or only part of one. This drains every
        // complete message, and a partial tail stays in the assembler.
        while ((status = frames.next(message)) == FrameAssembler::Status::Message) {
            // One message at a time, in arrival order: a configuration pushed
            // back to back must be applied in the order it was sent.
            handlers_.post([self = shared_from_this(), message] {
                handlePacket(self, *self->sink_, message);
            });
        }
        // An oversized body ends the reader: the stream cannot be resynchronised past it.
        if (status == FrameAssembler::Status::Oversized) {
            logMessagef(LogError,
                        "Agent: controller message of %u body bytes exceeds the limit of %u",
                        frames.oversizedLength(), settings_.maxBodyLength);
            break;
        }
    }
    logMessage(LogDebug, "Goroutine: readFromConn Closing");
    // Counted out before the report, so a stop that the failure leads to never waits on this
    // reader.
    tasks_.done();
    if (broken)
        reportFailure(1);
    logMessage(LogDebug, "Goroutine: readFromConn Closed");
    ++readers_ended_;
}

void ControllerConnection::runPeriodic(const PeriodicTask& task, std::chrono::milliseconds period,
                                       const std::function<void()>& work) {
    logMessage(LogDebug, task.startLine);
    // The first tick comes one full period after the start, not at once.
    auto next = Clock::now() + period;
    for (;;) {
        if (stop_.wait_for(next - Clock::now()))
            break;
        // A stop that arrives together with a tick wins.
        if (stop_.closed())
            break;
        if (task.tickLine)
            logMessage(task.tickLevel, task.tickLine);
        // A failure is logged and the task carries on: only the stop ends it.
        runGuarded(task.startLine, work);
        // Deadlines advance from the previous deadline, not from the end of the work. Period 10 s
        // with a tick at 10 s whose work lasts until 35 s: next is 20 s, which has passed, so it
        // becomes 45 s and the ticks at 20, 30 and 40 s are skipped.
        next += period;
        const auto now = Clock::now();
        if (next <= now)
            next = now + period;  // work overran: skip missed ticks
    }
    logMessage(LogDebug, task.closingLine);
    tasks_.done();
    logMessage(LogDebug, task.closedLine);
}

bool ControllerConnection::startHeartbeat(std::shared_ptr<connectionTaskHooks> hooks) {
    // hooks is copied into the task, so the hooks live as long as the task does.
    return startTask("continuousHeartbeat", [this, hooks] {
        static constexpr PeriodicTask task{
            "Goroutine(continuousHeartbeat): start",
            "Goroutine(continuousHeartbeat): continuousHeartbeat send heartBeat period", LogDebug,
            "Goroutine(continuousHeartbeat): continuousHeartbeat closing",
            "Goroutine(continuousHeartbeat): continuousHeartbeat closed"};
        // The work lambda may take hooks by reference: runPeriodic returns before the task's copy
        // is destroyed. The heartbeat goes out on this connection, never on a newer one.
        runPeriodic(task, settings_.heartbeatPeriod, [this, &hooks] {
            const std::string error = hooks->heartBeat(*this);
            if (!error.empty())
                logMessage(LogError,
                           "Goroutine(continuousHeartbeat): cannot send heartbeat -- " + error);
        });
    });
}

bool ControllerConnection::startStsRefresh(std::shared_ptr<connectionTaskHooks> hooks) {
    return startTask("continuousRequestSts", [this, hooks] {
        static constexpr PeriodicTask task{
            "Goroutine: continuousRequestSts start",
            "Goroutine: continuousRequestSts update sts information periodically", LogDebug,
            "Goroutine: continuousRequestSts closing", "Goroutine: continuousRequestSts closed"};
        runPeriodic(task, settings_.stsRefreshPeriod, [this, &hooks] {
            if (!hooks->requestStsInfo(*this).empty())
                logMessage(LogError, "Goroutine: continuousRequestSts cannot send sts request");
        });
    });
}

bool ControllerConnection::startKeyPull(std::shared_ptr<connectionTaskHooks> hooks) {
    return startTask("continuousUpdateKey", [this, hooks] {
        // This task logs each tick at info level, while heartbeat and credential refresh log
        // theirs at debug.
        static constexpr PeriodicTask task{"Goroutine: continuousUpdateKey start",
                                           "Goroutine: continuousUpdateKey update key period",
                                           LogInfo, "Goroutine: continuousUpdateKey closing",
                                           "Goroutine: continuousUpdateKey closed"};
        runPeriodic(task, settings_.keyPullPeriod, [this, &hooks] {
            if (!hooks->requestPullCipherSpec(*this).empty())
                logMessage(LogError,
                           "Goroutine: continuousUpdateKey cannot send key update request");
        });
    });
}

bool ControllerConnection::startLogUpload(std::shared_ptr<connectionTaskHooks> hooks) {
    return startTask("continuousUploadKesto", [this, hooks] {
        // The tick line is written by the upload itself, and only when a client exists.
        static constexpr PeriodicTask task{"Goroutine: continuousUploadKesto start", nullptr,
                                           LogInfo, "Goroutine: continuousUploadKesto closing",
                                           "Goroutine: continuousUploadKesto closed"};
        // A null tick line makes runPeriodic write nothing per tick.
        runPeriodic(task, settings_.logUploadPeriod, [&hooks] { hooks->uploadLogFiles(); });
    });
}

}  // namespace mirel
