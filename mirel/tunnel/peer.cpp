/*
 * Hands out the peer's sealing counters, keeps its endpoint, starts and stops its tasks, and
 * drains its two in-order queues. Counters below growAt_ are taken lock-free in nextCounter; at
 * growAt_ the caller falls into nextCounterSlow, which under countersMutex_ grows the range, jumps
 * to a stored later one, or declares the counters spent. Start reopens the queues, which start
 * closed, and spawns the sender, receiver and online threads; Stop closes the queues while holding
 * queueMutex_ exclusively, fires stop_ and joins the threads. Each in-order routine waits on every
 * element's ready in queue order, sends or writes the ones not dropped, and returns buffers and
 * elements to the device pools in batches.
 */
#include "mirel/tunnel/peer.h"

#include <algorithm>
#include <chrono>

#include "mirel/base/logger.h"
#include "mirel/base/spawn.h"
#include "mirel/netio/prefetch.h"
#include "mirel/tunnel/counter_reservation.h"
#include "mirel/tunnel/device.h"

namespace mirel {
namespace {

std::uint64_t clockSeed() {
    // Nanoseconds since the epoch: a later run starts above every counter an
    // earlier run can have reached unless it sealed over 10^9 messages a second.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// The most elements either in-order routine takes per pop; its stack arrays are sized by it.
constexpr std::size_t kInOrderBatch = 32;

// Where a range [first, end) asks for the next one: half of it used.
std::uint64_t halfWay(std::uint64_t first, std::uint64_t end) {
    // Subtracting before adding keeps first + end from overflowing; for [1000, 2000) this gives
    // 1500.
    return first + (end - first) / 2;
}

}  // namespace

peerStruct::peerStruct(wgDevice& device)
    : device_(device), outbound_(device.settings_.queueSize), inbound_(device.settings_.queueSize) {
    // Closed until Start: pushes return 0 and pop_batch does not wait, so nothing is queued for
    // threads that do not exist yet.
    outbound_.close();
    inbound_.close();
}

bool peerStruct::reserveCounters(std::string& error) {
    std::lock_guard lock(countersMutex_);
    const auto& reservation = device_.settings_.counters;
    if (!reservation) {
        // Without a reservation the counter starts at the clock seed, and the one range runs up to
        // kEnd.
        counter_.store(clockSeed(), std::memory_order_relaxed);
        limit_ = counterReservation::kEnd;
        lastRange_ = true;
        // growAt_ at limit_ together with lastRange_ set means every value up to kEnd goes out
        // lock-free and nothing more is ever reserved; the release store publishes the counter_
        // store above it.
        growAt_.store(limit_, std::memory_order_release);
        return true;
    }
    const auto first = reservation->reserveFirst(clockSeed(), error);
    if (!first)
        return false;
    counter_.store(first->first, std::memory_order_relaxed);
    limit_ = first->end;
    // For the range [100, 200) the values 100 to 149 go out lock-free, and 150 enters
    // nextCounterSlow to ask for the next range.
    growAt_.store(halfWay(first->first, first->end), std::memory_order_release);
    return true;
}

std::optional<std::uint64_t> peerStruct::nextCounterSlow() {
    // Checked again under the lock, because another thread may set the flag while this one waits.
    if (countersSpent_.load(std::memory_order_acquire))
        return std::nullopt;
    std::lock_guard lock(countersMutex_);
    const auto& reservation = device_.settings_.counters;
    for (;;) {
        if (countersSpent_.load(std::memory_order_relaxed))
            return std::nullopt;
        std::uint64_t value = counter_.load(std::memory_order_relaxed);
        // Another thread may have raised growAt_ while this one waited for the lock; a failed
        // exchange reloads value and loops.
        if (value < growAt_.load(std::memory_order_relaxed)) {
            if (counter_.compare_exchange_weak(value, value + 1, std::memory_order_relaxed))
                return value;
            continue;
        }
        // The current range is used up and a range beyond another peer's is pending: the counter
        // jumps to it.
        if (value >= limit_ && nextFirst_) {
            // Another peer's range lies in between: go on in the one stored after it.
            counter_.store(*nextFirst_, std::memory_order_relaxed);
            limit_ = nextEnd_;
            growAt_.store(halfWay(*nextFirst_, nextEnd_), std::memory_order_release);
            nextFirst_.reset();
            continue;
        }
        // More is asked for only when a reservation exists, this is not the last range and no
        // later range is already pending.
        if (reservation && !lastRange_ && !nextFirst_) {
            counterReservation::range next;
            const auto grown = reservation->reserveAfter(limit_, next);
            if (grown == counterReservation::growth::reserved) {
                // Adjacent range: it extends the current one. With limit_ 200 and [200, 300),
                // limit_ becomes 300 and growAt_ becomes 250.
                if (next.first == limit_) {
                    limit_ = next.end;
                    growAt_.store(halfWay(next.first, next.end), std::memory_order_release);
                } else {
                    nextFirst_ = next.first;
                    nextEnd_ = next.end;
                    // The later range waits while the current one is used up to limit_, and then
                    // the branch above jumps to it.
                    growAt_.store(limit_, std::memory_order_release);
                }
                continue;
            }
            if (grown == counterReservation::growth::exhausted) {
                lastRange_ = true;
                logMessagef(LogError,
                            "Tunnel: the sealing counters end below 2^64-1, the tunnel stops "
                            "after %llu more messages",
                            static_cast<unsigned long long>(limit_ - value));
                // No more growth: the rest of the range goes out lock-free, and then the counters
                // are spent.
                growAt_.store(limit_, std::memory_order_release);
                continue;
            }
            if (value < limit_) {
                // The store failed: the range still holds, and the store is tried
                // again half-way to its end, so a run without a writable floor
                // writes a bounded number of times per range, never per message.
                const std::uint64_t left = limit_ - value;
                logMessagef(LogError,
                            "Tunnel: the counter floor cannot grow, the tunnel stops after %llu "
                            "more messages unless it can",
                            static_cast<unsigned long long>(left));
                // Example: value 150 and limit_ 200 leave 50, so the next try comes at 175. With
                // one left, max gives 1, which puts growAt_ at limit_.
                growAt_.store(value + std::max<std::uint64_t>(1, left / 2),
                              std::memory_order_release);
                continue;
            }
        } else if (value < limit_) {
            // No reservation, last range, or a pending next range: the rest of this range needs no
            // lock.
            growAt_.store(limit_, std::memory_order_release);
            continue;
        }
        // Every counter of the stored ranges is used: the next one could repeat
        // (or wrap), so nothing more is sealed under these keys.
        countersSpent_.store(true, std::memory_order_release);
        device_.sealingCountersSpent();
        return std::nullopt;
    }
}

peerStruct::~peerStruct() {
    // The threads capture this, so they must be joined before the members go away.
    Stop();
}

void peerStruct::setEndpoint(const nativeEndpoint& endpoint) {
    std::unique_lock lock(endpointMutex_);
    endpoint_ = endpoint;
    auto copy = std::make_unique<nativeEndpoint>(endpoint);
    // Each new endpoint is a fresh heap copy published with release; copies are only appended to
    // endpoints_, never removed, so a pointer the receive path loaded stays valid while the peer
    // lives.
    fastEndpoint_.store(copy.get(), std::memory_order_release);
    endpoints_.push_back(std::move(copy));  // kept: the receive path may still read the old one
}

std::optional<nativeEndpoint> peerStruct::endpoint() const {
    std::shared_lock lock(endpointMutex_);
    return endpoint_;
}

void peerStruct::Start() {
    // Start does nothing once the device is closed or while the peer is running.
    if (device_.isClosed())
        return;
    std::lock_guard lock(routinesMutex_);
    if (isRunning_)
        return;
    logMessage(LogDebug, "Peer Starting...");
    stop_ = std::make_unique<Signal>();
    // The queues are reopened empty, which relies on the previous run's routines having drained
    // them.
    outbound_.reopen();
    inbound_.reopen();
    outboundInFlight_.store(0);
    inboundInFlight_.store(0);
    sender_ = spawn("sequentialSend", [this] { RoutineSequentialSender(); });
    receiver_ = spawn("sequentialRecv", [this] { RoutineSequentialReceiver(); });
    online_ = spawn("SendUdpOnline", [this] { tunnelOnline(); });
    // Set only after the threads exist, so producers that check isRunning() push only into queues
    // that have consumers.
    isRunning_.store(true, std::memory_order_release);
}

void peerStruct::Stop() {
    // The exchange lets exactly one caller stop a running peer; a peer never started returns here,
    // before stop_ is touched.
    if (!isRunning_.exchange(false))
        return;
    std::lock_guard lock(routinesMutex_);
    logMessage(LogDebug, "- Stopping...");
    {
        // Taking queueMutex_ exclusively waits out producers that hold it shared, so no push lands
        // between their isRunning() check and the close.
        std::unique_lock queueing(queueMutex_);
        outbound_.close();
        inbound_.close();
    }
    // Wakes the online loop. Once closed, pop_batch returns 0, and the routines drain what is left
    // with try_pop before they exit.
    stop_->close();
    if (sender_.joinable())
        sender_.join();
    if (receiver_.joinable())
        receiver_.join();
    if (online_.joinable())
        online_.join();
}

std::string peerStruct::SendBuffer(std::span<const std::uint8_t> datagram) {
    // The device's netMutex_ is held shared so bind_ stays in place during the send.
    std::shared_lock net(device_.netMutex_);
    if (!device_.bind_)
        return "no bind";
    std::shared_lock lock(endpointMutex_);
    if (!endpoint_)
        return "no known endpoint for peer";
    if (auto error = device_.bind_->Send(datagram, *endpoint_))
        return error.message();
    // The byte and send counters grow only when Send reported no error.
    device_.counters_.txBytes.fetch_add(static_cast<std::int64_t>(datagram.size()));
    device_.counters_.SendCount.fetch_add(1);
    return {};
}

void peerStruct::sendBatch(std::span<OutgoingDatagram> batch) {
    std::shared_lock net(device_.netMutex_);
    std::error_code failure;
    if (!device_.bind_)
        failure = std::make_error_code(std::errc::not_connected);
    std::shared_lock lock(endpointMutex_);
    if (!failure && !endpoint_)
        failure = std::make_error_code(std::errc::destination_address_required);
    // Without a bind or an endpoint nothing is sent, and every datagram carries the same error.
    if (failure) {
        for (auto& datagram : batch) datagram.error = failure;
        return;
    }
    device_.bind_->SendBatch(batch, *endpoint_);
    // SendBatch leaves a result in each datagram; only successful ones are counted.
    for (const auto& datagram : batch) {
        if (datagram.error)
            continue;
        device_.counters_.txBytes.fetch_add(static_cast<std::int64_t>(datagram.length),
                                            std::memory_order_relaxed);
        device_.counters_.SendCount.fetch_add(1, std::memory_order_relaxed);
    }
}

void peerStruct::tunnelOnline() {
    logMessage(LogDebug, "Goroutine(SendUdpOnline) Start");
    // The first online message goes out at once; then one goes every onlineInterval until the
    // device is online or stop_ fires, since wait_for answers true on stop.
    device_.sendUdpOnline();
    for (;;) {
        if (stop_->wait_for(device_.settings_.onlineInterval)) {
            logMessage(LogDebug, "Goroutine: Tunnel online is stop");
            return;
        }
        if (device_.isUdpOnline())
            return;
        device_.sendUdpOnline();
    }
}

void peerStruct::RoutineSequentialSender() {
    logMessage(LogDebug, "Peer Routine: sequential sender - started");
    queueOutboundElement* items[kInOrderBatch];
    OutgoingDatagram datagrams[kInOrderBatch];
    std::size_t n;
    MessageBuffer* buffers[kInOrderBatch];
    while ((n = outbound_.pop_batch(items)) > 0) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            queueOutboundElement* element = items[i];
            // Waiting in queue order keeps the wire order, even when a later element was sealed
            // first.
            element->ready.wait();
            if (element->dropped.load(std::memory_order_acquire))
                continue;
            datagrams[count] = {element->buffer->data(), element->length, {}};
            buffers[count++] = element->buffer;
        }
        if (count > 0)
            sendBatch(std::span(datagrams, count));
        // Gone: the reader may now send by itself without overtaking them.
        outboundInFlight_.fetch_sub(n, std::memory_order_release);
        for (std::size_t i = 0; i < count; ++i)
            if (datagrams[i].error)
                device_.logDrop(device_.limiters_[wgDevice::kSendFailed],
                                "Zantivpn: failed to send packet -- %s",
                                datagrams[i].error.message().c_str());
        // One lock per pool for the whole batch, dropped elements included.
        device_.bufferPool_.put_batch(std::span(buffers, count));
        device_.outboundPool_.put_batch(std::span(items, n));
    }
    while (queueOutboundElement* element = outbound_.try_pop()) {
        element->ready.wait();
        // The exchange marks the element dropped, and returns its buffer only if nobody marked it
        // before, so a buffer never goes back twice.
        if (!element->dropped.exchange(1))
            device_.bufferPool_.put(element->buffer);
        device_.outboundPool_.put(element);
        outboundInFlight_.fetch_sub(1, std::memory_order_release);
    }
    logMessage(LogDebug, "Peer Routine: sequential sender - stopped");
}

void peerStruct::RoutineSequentialReceiver() {
    logMessage(LogDebug, "Peer Routine: sequential receiver - started");
    queueInboundElement* items[kInOrderBatch];
    std::size_t n;
    while ((n = inbound_.pop_batch(items)) > 0) {
        // The whole batch must be ready before writing starts, so the writes under deliverMutex_
        // are not held up by decryption.
        for (std::size_t i = 0; i < n; ++i) items[i]->ready.wait();
        {
            // Direct deliveries by receive tasks take the same mutex, so writes from both never
            // interleave.
            std::lock_guard delivering(deliverMutex_);
            for (std::size_t i = 0; i < n; ++i) {
                if (items[i]->dropped.load(std::memory_order_acquire))
                    continue;
                // The next packet's payload is prefetched while the current one is written.
                if (i + 1 < n && !items[i + 1]->dropped.load(std::memory_order_acquire))
                    prefetchLines<false>(items[i + 1]->buffer->data() + kMessageHeaderSize,
                                         items[i + 1]->length);
                device_.deliverInbound(this, items[i]);
            }
            // The adapter may hold TCP segments back to write them as one.
            if (inbound_.empty())
                device_.flushTun();
            // Written: a receive task may now deliver by itself without overtaking them.
            inboundInFlight_.fetch_sub(n, std::memory_order_release);
        }
        MessageBuffer* buffers[kInOrderBatch];
        std::size_t written = 0;
        // A dropped element's buffer went back to the pool on the drop path, so only the buffers
        // that were written are collected.
        for (std::size_t i = 0; i < n; ++i)
            if (!items[i]->dropped.load(std::memory_order_relaxed))
                buffers[written++] = items[i]->buffer;
        device_.bufferPool_.put_batch(std::span(buffers, written));
        device_.inboundPool_.put_batch(std::span(items, n));
    }
    // What is still queued goes back to the pools, so a stopped peer leaks nothing.
    while (queueInboundElement* element = inbound_.try_pop()) {
        element->ready.wait();
        if (!element->dropped.exchange(1))
            device_.bufferPool_.put(element->buffer);
        device_.inboundPool_.put(element);
        inboundInFlight_.fetch_sub(1, std::memory_order_release);
    }
    std::printf("DEBUG: peer(%p) - Routine: sequential receiver - stopped\n",
                static_cast<void*>(this));
}

}  // namespace mirel
