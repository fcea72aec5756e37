#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mirel/base/signal.h"
#include "mirel/base/unique_fd.h"
#include "mirel/model/tunnel_info.h"
#include "mirel/netio/endpoint.h"
#include "mirel/netio/tun_offload.h"
#include "tools/access_server_sim/client_routes.h"
#include "tools/access_server_sim/fair_lock.h"
#include "tools/access_server_sim/server_wire.h"

namespace mirel::sim {

class OpenCrew;
template <typename Batch>
class OrderedPipe;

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
        malformed{0},  // client datagrams whose header bytes are not what the protocol says
        offRoute{0},   // opened client packets to a destination none of its routes covers
        tunReadsByReceivers{0},  // tun reads a receive task made right after writing the tun
        batchesHandedOver{0};    // send batches sealed and sent by the send task
};

// The access server of the UDP tunnel, for tests and by hand: records the
// client's address from its online message, sends a challenge and checks the
// 47-byte answer byte for byte, sends ok, opens and seals data messages with the same key
// table, reflects in-band probes, and writes opened packets to its own tun (or,
// without one, echoes them back with source and destination swapped).
//
// Built not to be the limit of a measurement: several receive tasks on sockets
// sharing the port (SO_REUSEPORT; one client's datagrams all reach one of
// them, so its order holds), each taking datagrams the kernel joined
// (UDP_GRO). A tun opened with IFF_VNET_HDR gets checksum and segmentation
// offloads: the tun task reads super-packets and cuts them into send batches
// with counters in read order, which the send tasks seal side by side and send
// as segmented messages in that order; receive tasks join TCP segments into
// super-packets before writing them; a large read is opened side by side on a
// crew of helpers while its receive task handles the read before it. So
// neither direction of one client is bound to one processor. A few datagrams that find the send
// tasks idle skip the hand-over. A receive task that wrote the tun reads it right after, and sends
// what it finds: the kernel answers many packets (a ping to the tun's own address, TCP
// acknowledgements that open the window) inside the write, and waking the tun task for them would
// cost a thread wake-up per round trip. One task at a time reads the tun and gives counters (the
// wire lock), and whatever it sends leaves after every batch handed to the send tasks, so datagrams
// leave in the order they were read and their counters only grow on the wire; a busy lock means its
// holder, or the tun task's poll after it, sends the rest. Its wire bytes are its own
// (server_wire.h), never the client's code: a client datagram with a wrong header byte is counted
// as malformed and ignored. As a gateway does, it forwards only what the client's routes
// (params.RouteEntries) cover, the in-band probe apart: an opened packet to any other
// destination is counted (offRoute) and dropped. Without a route list (tests of the data plane
// alone) every destination goes. Thread-safe; runs its tasks until stop() or destruction.
class AccessServerSim {
  public:
    struct Options {
        tunnelInfo params;  // keys, key index, challenge key, tunnel id, the client's routes
        std::string listenAddress = "127.0.0.1";
        std::uint16_t port = 0;
        std::uint32_t challengeCounter = 7;
        int tunFd = -1;  // owned when set; IFF_TUN | IFF_NO_PI, IFF_VNET_HDR optional
        Faults faults;
        unsigned receiveTasks = 0;  // UDP receive tasks; 0: half the processors, at most 4
        // False: no tun task, only receive tasks read the tun (after their
        // writes), so a test sees what they send alone. Anything the tun gets
        // on its own then waits for the next client datagram.
        bool tunTask = true;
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
    struct Receiver;
    struct SendBatch;
    struct Read;
    struct Wire;
    // What opening a data message gave.
    enum class Opened { NotYet, Yes, Malformed, Failed };
    // One datagram of a read, the kernel's joined ones cut apart.
    struct Datagram {
        std::uint8_t* data;
        std::size_t length;
        nativeEndpoint from;
        Opened opened = Opened::NotYet;
    };
    void udpLoop(int fd);
    void tunLoop();
    void enableTunOffloads();
    // Writes one opened packet to the tun (through `receiver`'s joined segments).
    void toTun(std::span<const std::uint8_t> packet, Receiver& receiver);
    void flushTun(Receiver& receiver);
    // Flushes the joined segments and, when the tun was written and nobody else
    // holds the wire, sends what the tun holds now.
    void flushAndDrain(Receiver& receiver);
    void writeTun(const VnetHeader& header, std::span<const std::uint8_t> packet);
    // The four below run under wireLock_.
    // Reads the tun up to `reads` times, cuts every packet read into the send
    // batches and sends what it cut. True when it stopped at `reads` with the
    // tun not yet empty.
    bool drainTun(std::size_t reads);
    // Cuts packet `index` of `plan` into the next datagram of the filling batch
    // and gives it the next counter; submits the batch when full.
    void queueSegment(const SplitPlan& plan, std::span<const std::uint8_t> read, std::size_t index);
    // Sends the filling batch: here when it is small and nothing is on its way
    // (a ping's reply waits for no other task), otherwise on the send task.
    void submitBatch();
    // Seals and sends one packet, shaped by the faults, after everything
    // submitted has left. False when nothing went.
    bool sealAndSend(std::span<const std::uint8_t> packet);
    // Seals a batch with `sealer` and sends it in order (dropping datagrams
    // that fail to seal); on the send task, or by the wire holder via submitBatch.
    void sendBatch(SendBatch& batch, wire::Sealer& sealer);
    void sealBatch(SendBatch& batch, wire::Sealer& sealer);
    void sendSealed(SendBatch& batch);
    // Opens one data message in place (others are left as they are).
    void openOne(Datagram& datagram, wire::Sealer& sealer);
    void handle(Datagram& message, Receiver& receiver);
    void answerChallenge(std::span<const std::uint8_t> datagram, const nativeEndpoint& from);
    // Checks a data message's header and opens it in place with `sealer`.
    Opened openData(std::uint8_t* data, std::size_t length, wire::Sealer& sealer);
    // Counts an opened message and writes its packet out (tun, echo or probe reply).
    void deliverOpened(const Datagram& datagram, Receiver& receiver);
    wire::ChallengeBody challengeBody() const;
    std::uint32_t tunnelId() const { return options_.params.ZantivpnId; }
    void sendTo(const nativeEndpoint& to, std::span<const std::uint8_t> data, bool foreign = false);

    Options options_;
    std::array<std::optional<wire::Key>, wire::kKeySlots> keys_;  // parsed once from options_
    std::optional<ClientRoutes> clientRoutes_;                    // none: no route list given
    UniqueFd socket_, foreign_, tun_;
    std::vector<UniqueFd> extraSockets_;  // more receive sockets on the same port
    bool tunVnet_ = false;                // the tun carries a vnet header
    bool tunJoin_ = false;                // and takes TCP super-packets
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::optional<nativeEndpoint> client_;
    Faults faults_;
    SimCounters counters_;
    // Held to give counters, to send toward the client or submit to the send
    // task (so datagrams leave in counter order), and to read the tun.
    FairLock wireLock_;
    std::unique_ptr<Wire> wire_;  // guarded by wireLock_
    std::uint64_t counter_ = 1;   // guarded by wireLock_
    Signal stop_;
    // One task uses the crew at a time, from its first read on the crew's way
    // until it has none: crewMutex_ is only ever tried, never waited for, and
    // the crew's jobs take no lock.
    std::mutex crewMutex_;
    std::unique_ptr<OpenCrew> crew_;
    std::unique_ptr<OrderedPipe<SendBatch>>
        pipe_;  // with a tun; its batches are filled under wireLock_
    std::vector<std::thread> udp_;
    std::thread tunTask_;
};

}  // namespace mirel::sim
