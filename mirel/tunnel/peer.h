#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>

#include "mirel/base/signal.h"
#include "mirel/netio/endpoint.h"
#include "mirel/tunnel/device_types.h"
#include "mirel/tunnel/key_table.h"
#include "mirel/tunnel/packet_queue.h"
#include "mirel/tunnel/udp_bind.h"

namespace mirel {

// `peerStruct`: the access server as the device sees it: the 256-slot key table,
// the server's UDP address, the in-order outbound and inbound queues and the
// tasks that drain them (sequential sender, sequential receiver, online loop).
//
// Owned by its device, which keeps it until the device dies. Start/Stop are
// serialised; every method is thread-safe.
class peerStruct {
  public:
    explicit peerStruct(wgDevice& device);
    ~peerStruct();
    peerStruct(const peerStruct&) = delete;
    peerStruct& operator=(const peerStruct&) = delete;

    void Start();
    void Stop();
    bool isRunning() const { return isRunning_.load(std::memory_order_acquire); }

    // Sends one datagram to the endpoint. Empty on success, else "no bind",
    // "no known endpoint for peer" or the socket's error text.
    std::string SendBuffer(std::span<const std::uint8_t> datagram);
    // Roaming is off: the endpoint never follows received datagrams.
    void SetEndpointFromPacket(const nativeEndpoint&) {}
    void setEndpoint(const nativeEndpoint& endpoint);
    std::optional<nativeEndpoint> endpoint() const;

    KeyTable& keys() { return keyMap_; }
    // The counter for the next sealed message: one per peer, shared by every
    // task that seals (data and in-band probes), never one that an earlier
    // message under these keys carried: each comes from a range the device's
    // counterReservation stored beforehand (without one, from the clock on), and
    // none reaches 2^64-1. std::nullopt once no counter is left: nothing may be
    // sealed, and the device closes itself (cause countersSpent).
    // REQUIRES: reserveCounters() succeeded.
    std::optional<std::uint64_t> nextCounter() {
        std::uint64_t value = counter_.load(std::memory_order_relaxed);
        // Every value below growAt_ lies in the current range: no lock, no syscall.
        while (value < growAt_.load(std::memory_order_acquire))
            if (counter_.compare_exchange_weak(value, value + 1, std::memory_order_relaxed))
                return value;
        return nextCounterSlow();
    }

    wgDevice& device() { return device_; }

  private:
    friend class wgDevice;

    void RoutineSequentialSender();
    void RoutineSequentialReceiver();
    void tunnelOnline();
    void sendBatch(std::span<OutgoingDatagram> batch);
    // Takes the peer's first counter range; false (and `error`) when none can be
    // stored, and then the peer must not seal. Called once, by NewPeer.
    bool reserveCounters(std::string& error);
    // The range's half-way point or end was reached: grows the range, moves to
    // the next one, or finds the counters spent.
    std::optional<std::uint64_t> nextCounterSlow();

    wgDevice& device_;
    std::atomic<bool> isRunning_{false};
    mutable std::shared_mutex endpointMutex_;
    std::optional<nativeEndpoint> endpoint_;
    // The endpoint as seen by the receive path without a lock: foreign sources
    // are checked against it per datagram.
    std::atomic<const nativeEndpoint*> fastEndpoint_{nullptr};
    std::vector<std::unique_ptr<nativeEndpoint>> endpoints_;
    KeyTable keyMap_;
    std::atomic<std::uint64_t> counter_{0};
    // Values below it are handed out without a lock: at most limit_, and below
    // it where the range should grow (half of it used) or a failed store is
    // tried again. Raised only after limit_ (and counter_, on a move to the
    // next range), with release order.
    std::atomic<std::uint64_t> growAt_{0};
    std::mutex countersMutex_;
    std::uint64_t limit_ = 0;                 // guarded by countersMutex_: end of the range
    std::optional<std::uint64_t> nextFirst_;  // guarded by countersMutex_: a range stored
    std::uint64_t nextEnd_ = 0;               //   after another peer's, taken at limit_
    bool lastRange_ = false;                  // guarded by countersMutex_: nothing after it
    std::atomic<bool> countersSpent_{false};

    // Producers hold it shared while they queue; Stop holds it exclusively while
    // it closes the queues, so queueing never overlaps closing.
    std::shared_mutex queueMutex_;
    RingQueue<queueOutboundElement> outbound_;
    RingQueue<queueInboundElement> inbound_;
    // Packets queued and not yet sent / delivered. At zero the pipeline of that
    // direction is idle, and a small batch may skip it without overtaking one.
    std::atomic<std::size_t> outboundInFlight_{0};
    std::atomic<std::size_t> inboundInFlight_{0};
    // Held while packets are written to the tun: by the in-order receiver and by
    // a receive task that delivers by itself.
    std::mutex deliverMutex_;

    std::mutex routinesMutex_;
    std::unique_ptr<Signal> stop_;
    std::thread sender_, receiver_, online_;
};

}  // namespace mirel
