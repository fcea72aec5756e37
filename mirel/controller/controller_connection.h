#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "mirel/base/signal.h"
#include "mirel/base/strand.h"
#include "mirel/base/wait_group.h"
#include "mirel/controller/connection_task_hooks.h"
#include "mirel/controller/controller_settings.h"
#include "mirel/controller/controller_sink.h"
#include "mirel/controller/message_writer.h"
#include "mirel/controller/tls_connection.h"

namespace mirel {

// The context of one controller connection: the TLS connection, its stop
// signal and the wait group of its counted tasks (the reader and the four
// periodic tasks). Shared by the agent (as its current connection) and by every
// task of this connection, each of which holds a shared_ptr to it; a task never
// looks at "the current connection", so it can never run on into the next one.
//
// Lifecycle: made after a successful dial; tasks are started one by one as the
// sign-in advances; stop() (the connection stop) ends all of them. A stopped
// context refuses new tasks. Stopping does not shut TLS down: no close alert is
// sent and the socket stays open until the last owner lets the context go.
//
// Thread-safe.
class ControllerConnection : public controllerMessageWriter,
                             public std::enable_shared_from_this<ControllerConnection> {
  public:
    // REQUIRES: `tls` and `sink` are not null.
    static std::shared_ptr<ControllerConnection> create(
        std::unique_ptr<TlsConnection> tls, controllerSettings settings,
        std::shared_ptr<controllerMessageSink> sink);
    ~ControllerConnection() override;

    // sendMessageToController: writes one whole message, each write within the
    // write deadline. A failure reports code 1 to the sink on a background task
    // and returns the error. Callers serialise (the send lock of
    // controllerRequests).
    std::string sendMessageToController(std::string_view message) override;

    // Each start counts its task in and runs it on a thread of its own. False
    // (nothing started) once the connection is stopped.
    // readFromConn: the reader; ends at the stop (no failure event) or on a
    // failure (code 1 reported after the task counted itself finished).
    bool startReader();
    // continuousHeartbeat, continuousRequestSts, continuousUpdateKey,
    // continuousUploadKesto: periodic tasks that end only at the stop.
    bool startHeartbeat(std::shared_ptr<connectionTaskHooks> hooks);
    bool startStsRefresh(std::shared_ptr<connectionTaskHooks> hooks);
    bool startKeyPull(std::shared_ptr<connectionTaskHooks> hooks);
    bool startLogUpload(std::shared_ptr<connectionTaskHooks> hooks);

    // closeTlsConnection: closes the stop signal and waits until every counted
    // task has ended. Stopping twice, or from several threads, is harmless.
    // Called from one of this connection's own tasks it only closes the signal
    // (waiting there could never end) and logs that.
    void stop();

    bool stopped() const { return stop_.closed(); }
    const Signal& stopSignal() const { return stop_; }
    // Counted tasks still running.
    int runningTasks() const { return tasks_.count(); }
    // Observable progress, for tests that need a positive sign before they
    // assert that nothing happened: bytes the reader took in, reader tasks
    // fully ended (after deciding whether to report), and failure reports
    // handed to a task of their own. Counting only; no behaviour hangs on them.
    std::uint64_t bytesReceived() const { return bytes_received_.load(); }
    int readersEnded() const { return readers_ended_.load(); }
    int failuresReported() const { return failures_reported_.load(); }
    const controllerSettings& settings() const { return settings_; }

  private:
    struct PeriodicTask {
        const char* startLine;
        const char* tickLine;
        int tickLevel;
        const char* closingLine;
        const char* closedLine;
    };

    ControllerConnection(std::unique_ptr<TlsConnection> tls, controllerSettings settings,
                         std::shared_ptr<controllerMessageSink> sink);

    bool startTask(const char* name, std::function<void()> body);
    void readFromConn();
    void runPeriodic(const PeriodicTask& task, std::chrono::milliseconds period,
                     const std::function<void()>& work);
    void reportFailure(std::int64_t code);

    const std::unique_ptr<TlsConnection> tls_;
    const controllerSettings settings_;
    const std::shared_ptr<controllerMessageSink> sink_;
    Signal stop_;
    WaitGroup tasks_;
    std::mutex start_mutex_;           // makes "not stopped, count in" one step against stop()
    Strand handlers_{"handlePacket"};  // the received messages, in order
    std::atomic<std::uint64_t> bytes_received_{0};
    std::atomic<int> readers_ended_{0};
    std::atomic<int> failures_reported_{0};
};

// The agent's connection stop for its current connection, which may be none
// (the dial failed): writes the two lines and returns at once in that case.
void closeTlsConnection(const std::shared_ptr<ControllerConnection>& conn);

}  // namespace mirel
