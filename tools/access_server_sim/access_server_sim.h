#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>

#include "mirel/base/signal.h"
#include "mirel/base/unique_fd.h"
#include "mirel/model/tunnel_info.h"
#include "mirel/tunnel/endpoint.h"
#include "tools/access_server_sim/server_wire.h"

namespace mirel::sim {

// Fault switches of the simulated access server.
struct Faults {
    bool noOk = false;                     // never answers a good challenge answer
    std::chrono::milliseconds okDelay{0};  // answers it late
    bool badTag = false;                   // flips a tag bit of every data message it sends
    bool emptySlot = false;                // names key slot 255 (left empty) in data messages
    bool duplicates = false;               // sends every data message twice
    bool shortAndUnknown =
        false;                   // precedes each data message with a 10-byte and a type-9 datagram
    bool foreignSource = false;  // sends data from a second socket (another port)
    bool silent = false;         // a dead server: reads every datagram, answers none
};

struct SimCounters {
    std::atomic<std::uint64_t> online{0}, challengesSent{0}, goodAnswers{0}, badAnswers{0},
        oksSent{0}, dataOpened{0}, dataFailed{0}, probesReflected{0}, dataSent{0}, toTun{0},
        malformed{0};  // client datagrams whose header bytes are not what the protocol says
};

// The access server of the UDP tunnel, for tests and by hand: records the
// client's address from its online message, sends a challenge and checks the
// 47-byte answer byte for byte, sends ok, opens and seals data messages with the same key
// table, reflects in-band probes, and writes opened packets to its own tun (or,
// without one, echoes them back with source and destination swapped).
// Its wire bytes are its own (server_wire.h), never the client's code: a client
// datagram with a wrong header byte is counted as malformed and ignored.
// Thread-safe; runs two tasks (UDP, tun) until stop() or destruction.
class AccessServerSim {
  public:
    struct Options {
        tunnelInfo params;  // keys, key index, challenge key, tunnel id
        std::string listenAddress = "127.0.0.1";
        std::uint16_t port = 0;
        std::uint32_t challengeCounter = 7;
        int tunFd = -1;  // owned when set; IFF_TUN | IFF_NO_PI
        Faults faults;
    };

    explicit AccessServerSim(Options options);
    ~AccessServerSim();
    std::uint16_t port() const { return port_; }
    std::optional<nativeEndpoint> client() const;
    const SimCounters& counters() const { return counters_; }
    void setFaults(const Faults& faults);
    // Seals `packet` and sends it to the recorded client. False without a client.
    bool sendPacket(std::span<const std::uint8_t> packet);
    void stop();

  private:
    void udpLoop();
    void tunLoop();
    // `sealer` belongs to the calling task.
    bool sendPacket(std::span<const std::uint8_t> packet, wire::Sealer& sealer);
    void handle(std::uint8_t* data, std::size_t length, const nativeEndpoint& from,
                wire::Sealer& sealer);
    void answerChallenge(std::span<const std::uint8_t> datagram, const nativeEndpoint& from);
    void openData(std::uint8_t* data, std::size_t length, wire::Sealer& sealer);
    wire::ChallengeBody challengeBody() const;
    std::uint32_t tunnelId() const { return options_.params.ZantivpnId; }
    void sendTo(const nativeEndpoint& to, std::span<const std::uint8_t> data, bool foreign = false);

    Options options_;
    std::array<std::optional<wire::Key>, wire::kKeySlots> keys_;  // parsed once from options_
    UniqueFd socket_, foreign_, tun_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::optional<nativeEndpoint> client_;
    Faults faults_;
    std::atomic<std::uint64_t> counter_{1};
    SimCounters counters_;
    Signal stop_;
    std::thread udp_, tunTask_;
};

}  // namespace mirel::sim
