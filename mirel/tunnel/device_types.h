#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "mirel/netio/endpoint.h"
#include "mirel/tunnel/chacha_cipher.h"
#include "mirel/tunnel/ready_latch.h"
#include "mirel/tunnel/wire_format.h"

namespace mirel {

class counterReservation;
class peerStruct;
class wgDevice;

// Drop kinds of the tunnel statistics.
enum DropKind : int {
    NotOnline = 0,
    WrongPacket = 1,
    QueueFull = 2,
    PeerNotExist = 3,
    DecryptFail = 4,   // receive only
    WriteTunFail = 5,  // receive only
};

// Why a device closed by itself, without a close from its owner.
enum class deviceCloseCause {
    tunFailed,      // the tun device failed under it
    countersSpent,  // no sealing counter is left under its keys: nothing more may be sealed
};

// One in-band probe reply as the receive path hands it to the health check.
struct healthInfo {
    std::uint16_t id = 0;
    std::uint16_t sequence = 0;
};

using MessageBuffer = std::array<std::uint8_t, kMessageBufferSize>;

struct queueOutboundElement {
    std::atomic<std::uint32_t> dropped{0};
    ReadyLatch ready;  // open once a worker is done with it
    MessageBuffer* buffer = nullptr;
    std::size_t length = 0;  // IP packet length at offset 36; whole datagram once sealed
    std::uint64_t nonce = 0;
    const TunnelKey* key = nullptr;
    std::uint8_t keyIndex = 0;
    peerStruct* peer = nullptr;
};

struct queueInboundElement {
    std::atomic<std::uint32_t> dropped{0};
    ReadyLatch ready;  // open once a worker is done with it
    MessageBuffer* buffer = nullptr;
    std::size_t length = 0;  // datagram length; plaintext length at offset 36 once opened
    const TunnelKey* key = nullptr;
    nativeEndpoint endpoint;
};

// The bytes a batch of elements carries: what its direct path weighs.
template <typename Element>
std::size_t batchBytes(std::span<Element* const> batch) {
    std::size_t bytes = 0;
    for (const Element* element : batch) bytes += element->length;
    return bytes;
}

// Timing and sizing of a device; tests may shrink them.
struct DeviceSettings {
    std::chrono::milliseconds onlineInterval{5000};
    // Objects in each of the three pools, and the capacity of every packet
    // queue: some 3 ms of packets at 7 Gbit/s, so a moment's stall of an
    // in-order stage does not empty the pool (1024 measured a little slower,
    // 4096 no faster; each 1024 buffers are 1.7 MiB).
    std::size_t poolSize = 2048;
    std::size_t queueSize = 2048;
    unsigned workers = 0;  // encryption and decryption workers each; 0 = defaultWorkerCount()
    // Where the peers' send counters are reserved ahead; none: the clock alone
    // seeds them (tests and benchmarks only: such counters are not kept across runs).
    std::shared_ptr<counterReservation> counters;
};

// Packets a worker takes from its queue at once; a push wakes one worker per batch.
constexpr std::size_t kWorkerBatch = 32;
// Datagrams a UDP receive task takes from its socket at once.
constexpr std::size_t kReceiveBatch = 32;

// Workers per direction on `processors` logical processors: four processors are
// left to the in-order stages (tun reader, sender, UDP receiver, in-order
// receiver) and each direction gets at most a quarter. A worker seals a batch
// of 32 in about 35 µs, so two keep up with one stream of several Gbit/s; more
// only preempt the in-order stages and pay more sleeps and wake-ups (measured:
// four per direction on eight processors were slower than two).
constexpr unsigned defaultWorkerCount(unsigned processors) {
    const unsigned spare = processors > 4 ? processors - 4 : 0;
    const unsigned quarter = processors / 4;
    const unsigned count = spare < quarter ? spare : quarter;
    return count ? count : 1;
}

// What the device needs of its owner (the agent). Both calls come from packet
// tasks and must return quickly.
class TunnelHost {
  public:
    virtual ~TunnelHost() = default;
    // The first ok arrived: the device is online. Called exactly once per device,
    // on a UDP receive task; the owner starts the health check here.
    virtual void tunnelOnline(wgDevice& device) = 0;
    // An in-band probe reply. Must never wait: answer false when it cannot be
    // taken now (the device drops it).
    virtual bool putHealthInfo(const healthInfo& info) = 0;
    // The device has closed (every packet task has ended), whoever closed it
    // (closeCause() says why it closed itself). Called once, on the closing
    // thread, with no lock of the device held.
    virtual void deviceClosed(wgDevice& /*device*/) {}
};

// A copy of the device's counters, taken counter by counter.
struct tunnelCounters {
    std::int64_t rxBytes = 0;
    std::int64_t txBytes = 0;
    std::int64_t TunDataCount = 0;
    std::int64_t ReceiveCount = 0;
    std::int64_t SendCount = 0;
    struct {
        std::int64_t PeerNotExistCount = 0, NotOnlineCount = 0, WrongPacketCount = 0,
                     QueueFullCount = 0;
    } SendDrop;
    struct {
        std::int64_t PeerNotExistCount = 0, NotOnlineCount = 0, WrongPacketCount = 0,
                     QueueFullCount = 0, DecryptFailCount = 0, WriteTunFailCount = 0;
    } ReceiveDrop;

    // The statistic report: indented JSON without the byte counts.
    std::string toReportJson() const;
};

}  // namespace mirel
