#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mirel/base/signal.h"
#include "mirel/base/unique_fd.h"
#include "tools/controller_sim/sim_tls.h"

namespace mirel::sim {

// One message the simulator received from a client, as it came off the wire.
struct SimMessage {
    int connection = 0;  // 1 for the first accepted connection, 2 for the next, ...
    std::uint32_t bodyLength = 0;
    std::uint8_t command = 0;
    std::uint8_t flags = 0;
    std::uint16_t reserved = 0;
    std::uint32_t sequence = 0;
    std::string body;
    std::string raw;  // header and body bytes
};

// Builds one controller message: 12-byte big-endian header and body. The
// simulator's own encoder, kept apart from the client's so each checks the other.
std::string simFrame(std::uint8_t command, std::uint32_t sequence, std::string_view body);

// A controller simulator: a TLS server on loopback speaking the controller's
// framing. It records every message it receives, answers heartbeats, answers
// other messages through a scripted responder, pushes messages on demand, and
// has switches for the faults a real controller or network may show.
//
// Each accepted connection has a thread of its own; pushes go to the newest
// connection. All methods are thread-safe.
class ControllerSim {
  public:
    struct Options {
        std::string certPem;  // server certificate chain (PEM)
        std::string keyPem;   // its private key (PEM)
        std::string listenAddress = "127.0.0.1";
        std::uint16_t port = 0;  // 0: any free port
        // false: accept TCP connections but never answer the TLS handshake.
        bool handshake = true;
        // Receive buffer of accepted sockets (0: the system's). A small one
        // makes "stop reading" fill up quickly.
        int receiveBufferBytes = 0;
    };

    // Answers to one received message: whole frames, written in order.
    using Responder = std::function<std::vector<std::string>(const SimMessage&)>;

    enum class WriteMode {
        Normal,          // one write per frame
        OneByteAtATime,  // every byte in a TLS record of its own
    };

    explicit ControllerSim(Options options);
    ~ControllerSim();
    ControllerSim(const ControllerSim&) = delete;
    ControllerSim& operator=(const ControllerSim&) = delete;

    // Binds and starts accepting. Error text, empty on success.
    std::string start();
    std::uint16_t port() const { return port_; }
    // Stops accepting, closes every connection and joins every thread.
    void stop();

    // --- recording
    std::vector<SimMessage> messages() const;
    // Waits until at least `count` messages were received in total.
    bool waitForMessages(std::size_t count, std::chrono::milliseconds timeout) const;
    // The first received message that satisfies `match`, waiting for it.
    std::optional<SimMessage> waitForMessage(const std::function<bool(const SimMessage&)>& match,
                                             std::chrono::milliseconds timeout) const;
    void clearMessages();
    int acceptedConnections() const;     // TCP connections accepted
    int establishedConnections() const;  // TLS handshakes completed
    int failedHandshakes() const;
    bool waitForEstablished(int count, std::chrono::milliseconds timeout) const;
    // Connections whose peer has gone (end of stream or error seen by the simulator).
    int closedByPeer() const;
    bool waitForClosedByPeer(int count, std::chrono::milliseconds timeout) const;

    // --- scripting
    void setResponder(Responder responder);
    // Heartbeat requests are answered with command 2 unless switched off.
    void setAnswerHeartbeats(bool on);

    // Pushes to the newest live connection; false when there is none or the
    // write failed. `bytes` may hold any bytes: several frames (all in one
    // write), a partial frame, an oversized header, garbage.
    bool pushRaw(std::string_view bytes);
    bool push(std::uint8_t command, std::uint32_t sequence, std::string_view body);

    // --- fault switches
    // Silence: receive and record, but answer nothing (not even heartbeats).
    void setSilent(bool on);
    void setWriteMode(WriteMode mode);
    // false: stop reading from the client at all (its writes back up).
    void setReading(bool on);
    // Ends the newest connection without a TLS close alert: a plain FIN, or a
    // TCP reset when `reset` is set. False when there is no live connection.
    bool closeAbruptly(bool reset);

  private:
    struct Connection;

    void acceptLoop();
    void serve(const std::shared_ptr<Connection>& conn);
    void handleMessage(Connection& conn, SimMessage message);
    bool writeFrames(Connection& conn, std::string_view bytes);
    std::shared_ptr<Connection> newest() const;

    const Options options_;
    SimSslCtx ctx_;
    UniqueFd listen_fd_;
    std::uint16_t port_ = 0;
    Signal stopping_;
    std::thread accept_thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::vector<std::thread> threads_;
    std::vector<SimMessage> messages_;
    Responder responder_;
    int accepted_ = 0;
    int established_ = 0;
    int failed_handshakes_ = 0;
    int closed_by_peer_ = 0;

    std::atomic<bool> answer_heartbeats_{true};
    std::atomic<bool> silent_{false};
    std::atomic<bool> reading_{true};
    std::atomic<WriteMode> write_mode_{WriteMode::Normal};
};

}  // namespace mirel::sim
