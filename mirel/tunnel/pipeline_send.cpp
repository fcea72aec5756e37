// The send direction: tun reader -> encryption workers -> in-order sender.
#include <cerrno>
#include <cstring>

#include "mirel/base/logger.h"
#include "mirel/base/spawn.h"
#include "mirel/netio/prefetch.h"
#include "mirel/tunnel/device.h"

namespace mirel {
namespace {

constexpr std::size_t kReadBatch = 32;
// A batch this light, met by an idle pipeline, is sealed and sent by the reader
// itself: two hand-overs cost a ping far more than sealing does. Its bytes
// count, not its packets: a burst of acknowledgements seals in the time of
// a few full packets.
constexpr std::size_t kDirectBytes = 4 * kMaxPacketSize;

}  // namespace

// Every way the reader can drop a packet: which counter it bumps and which line
// it logs (nullptr: none). A line reads its two figures in order where it has them.
const wgDevice::ReadDropRule wgDevice::kReadDropRules[] = {
    /* None */ {kTunSize, WrongPacket, nullptr},
    /* BadSize */
    {kTunSize, WrongPacket,
     "Tun: drop packet from tun --  packet size(%zu bytes) should be in (0,%zu] bytes"},
    /* NotOnline */
    {kTunNotOnline, NotOnline, "Tun: drop packet from tun -- udp online is not finish"},
    /* ShortIPv4 */
    {kTunHeader, WrongPacket,
     "Tun: drop packet from tun -- ipv4 packet(%zu bytes) should contain at least %zu bytes for "
     "header"},
    /* ShortIPv6 */
    {kTunHeader, WrongPacket,
     "Tun: drop packet from tun -- ipv6 packet(%zu bytes) should contain at least %zu bytes for "
     "header"},
    /* UnknownVersion */
    {kTunVersion, PeerNotExist, "Tun: received packet with unknown IP version"},
    /* NoRoute */ {kTunVersion, PeerNotExist, nullptr},
    /* NoKey */ {kTunNoKey, PeerNotExist, "Tun: drop packet from tun -- no key in send slot %zu"},
    /* NoCounter */
    {kTunNoKey, PeerNotExist,
     "Tun: drop packet from tun -- no sealing counter is left under the tunnel's keys"},
};

void wgDevice::releaseOutbound(queueOutboundElement* element) {
    bufferPool_.put(element->buffer);
    outboundPool_.put(element);
}

wgDevice::ReadDrop wgDevice::routeTunPacket(std::span<const std::uint8_t> packet,
                                            queueOutboundElement& element,
                                            std::size_t (&figures)[2]) {
    const std::size_t n = packet.size();
    figures[0] = n;
    if (n == 0 || n > kMaxPacketSize) {
        figures[1] = kMaxPacketSize;
        return ReadDrop::BadSize;
    }
    if (!isUdpOnline())
        return ReadDrop::NotOnline;
    peerStruct* peer = nullptr;
    switch (packet[0] >> 4) {
        case 4:
            figures[1] = 20;
            if (n < 20)
                return ReadDrop::ShortIPv4;
            peer = allowedIps_.LookupIPv4(packet.subspan<16, 4>());
            break;
        case 6:
            figures[1] = 40;
            if (n < 40)
                return ReadDrop::ShortIPv6;
            peer = allowedIps_.LookupIPv6(packet.subspan<24, 16>());
            break;
        default:
            return ReadDrop::UnknownVersion;
    }
    if (!peer || !peer->isRunning())
        return ReadDrop::NoRoute;
    // One reading of the send index names both the key and byte 24.
    const std::uint8_t keyIndex = tunnelKeyIndex();
    const TunnelKey* key = peer->keys().get(keyIndex);
    if (!key) {
        figures[0] = keyIndex;
        return ReadDrop::NoKey;
    }
    const std::optional<std::uint64_t> nonce = peer->nextCounter();
    if (!nonce)
        return ReadDrop::NoCounter;
    element.peer = peer;
    element.length = n;
    element.key = key;
    element.keyIndex = keyIndex;
    element.nonce = *nonce;
    return ReadDrop::None;
}

void wgDevice::dropRead(ReadDrop drop, const std::size_t (&figures)[2]) {
    const ReadDropRule& rule = kReadDropRules[static_cast<int>(drop)];
    if (rule.line) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        logDrop(limiters_[rule.limiter], rule.line, figures[0], figures[1]);
#pragma GCC diagnostic pop
    }
    increaseSendDrop(rule.kind);
}

void wgDevice::RoutineReadFromTUN() {
    logMessage(LogDebug, "Routine: TUN reader - started");
    ChaChaContext cipher;  // for the batches it sends itself
    queueOutboundElement* batch[kReadBatch];
    std::size_t count = 0;
    peerStruct* batchPeer = nullptr;
    auto flush = [&] {
        if (count)
            dispatchOutbound(batchPeer, std::span(batch, count), cipher);
        count = 0;
    };

    PoolStash<queueOutboundElement, kReadBatch> elements(outboundPool_, parkedOutbound_);
    PoolStash<MessageBuffer, kReadBatch> buffers(bufferPool_, parkedBuffers_);

    for (;;) {
        queueOutboundElement* element = elements.try_take();
        if (!element) {
            flush();
            if (!(element = outboundPool_.get()))
                break;
        }
        MessageBuffer* buffer = buffers.try_take();
        if (!buffer) {
            flush();
            if (!(buffer = bufferPool_.get())) {
                outboundPool_.put(element);
                break;
            }
        }
        // The next buffer, owned by the time the next packet is cut into it:
        // writes that wait for their lines hold up this task's next
        // read-modify-write (a lock, a counter).
        if (const MessageBuffer* next = buffers.peek())
            prefetchLines<true>(next->data(), kMessageHeaderSize + kMaxPacketSize);
        // Plain stores only: the element comes from another processor's cache,
        // and a read-modify-write here would wait for it. Its latch is armed
        // before anybody can wait on it.
        element->dropped.store(0, std::memory_order_relaxed);
        element->buffer = buffer;
        element->peer = nullptr;

        // Read until the adapter has nothing more, then hand the batch on. While
        // it waits, the reader's buffer and element count as free.
        // (Counted only around a read that may sleep: the counts are shared
        // with the receive side, and touching them per packet costs.)
        const bool wait = count == 0;
        if (wait) {
            // What it keeps at hand serves the receive side while it sleeps.
            elements.release();
            buffers.release();
            ++parkedBuffers_;
            ++parkedOutbound_;
        }
        const tunIoResult read = tun_->Read(std::span(*buffer), kMessageHeaderSize, wait);
        if (wait) {
            --parkedBuffers_;
            --parkedOutbound_;
        }
        if (read.error) {
            releaseOutbound(element);
            flush();
            if (read.error == std::errc::resource_unavailable_try_again)
                continue;
            if (!isClosed_) {
                logMessagef(LogError, "Tun: Failed to read packet from TUN device -- %s",
                            read.error.message().c_str());
                // Close joins this task, so it runs elsewhere.
                spawnDetached("closeDevice", [self = shared_from_this()] { self->Close(); });
            }
            break;
        }
        counters_.TunDataCount.fetch_add(1, std::memory_order_relaxed);
        std::size_t figures[2] = {};
        const ReadDrop drop = routeTunPacket(
            std::span(buffer->data() + kMessageHeaderSize, read.size), *element, figures);
        if (drop != ReadDrop::None) {
            dropRead(drop, figures);
            releaseOutbound(element);
            continue;
        }
        if (count > 0 && element->peer != batchPeer)
            flush();
        batchPeer = element->peer;
        element->ready.arm();
        batch[count++] = element;
        if (count == kReadBatch)
            flush();
    }
    flush();
    logMessage(LogDebug, "Routine: TUN reader - stopped");
}

// `addToOutboundAndEncryptionQueues`, for a batch of locked elements of one peer.
void wgDevice::dispatchOutbound(peerStruct* peer, std::span<queueOutboundElement*> batch,
                                ChaChaContext& cipher) {
    std::shared_lock queueing(peer->queueMutex_);
    if (!peer->isRunning()) {
        for (auto* element : batch) {
            increaseSendDrop(PeerNotExist);
            element->ready.open();
            releaseOutbound(element);
        }
        return;
    }
    // Only this task queues outbound packets, so with nothing in flight every
    // earlier packet has left and this batch may go straight out in order.
    if (peer->outboundInFlight_.load(std::memory_order_acquire) == 0 &&
        batchBytes<queueOutboundElement>(batch) <= kDirectBytes) {
        sendDirect(peer, batch, cipher);
        return;
    }
    peer->outboundInFlight_.fetch_add(batch.size(), std::memory_order_relaxed);
    const std::size_t queued = peer->outbound_.try_push_batch(batch);
    peer->outboundInFlight_.fetch_sub(batch.size() - queued, std::memory_order_relaxed);
    for (std::size_t i = queued; i < batch.size(); ++i) {
        batch[i]->ready.open();
        releaseOutbound(batch[i]);
    }
    const auto inOrder = batch.first(queued);
    const std::size_t accepted = encryption_.try_push_batch(inOrder);
    for (std::size_t i = accepted; i < inOrder.size(); ++i) {
        // It stays in the outbound queue; the in-order sender gives the element back.
        increaseSendDrop(QueueFull);
        inOrder[i]->dropped.store(1, std::memory_order_release);
        bufferPool_.put(inOrder[i]->buffer);
        inOrder[i]->ready.open();
        logDrop(limiters_[kTunQueueFull], "Tun: drop packet from tun-- queue is full");
    }
}

void wgDevice::sendDirect(peerStruct* peer, std::span<queueOutboundElement*> batch,
                          ChaChaContext& cipher) {
    OutgoingDatagram datagrams[kReadBatch];
    queueOutboundElement* sealed[kReadBatch];
    std::size_t count = 0;
    for (auto* element : batch) {
        if (sealOutbound(cipher, *element)) {
            datagrams[count] = {element->buffer->data(), element->length, {}};
            sealed[count++] = element;
        } else {
            outboundPool_.put(element);
        }
    }
    if (count == 0)
        return;
    peer->sendBatch(std::span(datagrams, count));
    for (std::size_t i = 0; i < count; ++i) {
        if (datagrams[i].error)
            logDrop(limiters_[kSendFailed], "Zantivpn: failed to send packet -- %s",
                    datagrams[i].error.message().c_str());
        releaseOutbound(sealed[i]);
    }
}

bool wgDevice::sealOutbound(ChaChaContext& cipher, queueOutboundElement& element) {
    std::array<std::uint8_t, 12> nonce{};
    std::uint8_t* data = element.buffer->data();
    writeDataHeader(std::span(data, kMessageHeaderSize), zantivpnId(), element.keyIndex,
                    element.nonce);
    writeNonce(nonce, element.nonce);
    const std::size_t padded = paddedPacketSize(element.length, static_cast<std::size_t>(mtu_));
    if (padded > element.length)
        std::memset(data + kMessageHeaderSize + element.length, 0, padded - element.length);
    if (!cipher.seal(*element.key, nonce, data + kMessageHeaderSize, padded)) {
        element.dropped.store(1, std::memory_order_release);
        bufferPool_.put(element.buffer);
        return false;
    }
    element.length = kMessageHeaderSize + padded + kTagSize;
    return true;
}

void wgDevice::RoutineEncryption() {
    logMessage(LogDebug, "Routine: encryption worker - started");
    ChaChaContext cipher;
    queueOutboundElement* items[kWorkerBatch];
    std::size_t n;
    while ((n = encryption_.pop_batch(items)) > 0) {
        for (std::size_t i = 0; i < n; ++i) {
            queueOutboundElement* element = items[i];
            // Whoever dropped it has opened it: it may already be reused.
            if (element->dropped.load(std::memory_order_acquire))
                continue;
            if (i + 1 < n && !items[i + 1]->dropped.load(std::memory_order_acquire))
                prefetchLines<true>(items[i + 1]->buffer->data(),
                                    kMessageHeaderSize + items[i + 1]->length);
            sealOutbound(cipher, *element);
            element->ready.open();
        }
    }
    logMessage(LogDebug, "Routine: encryption worker - stopped");
}

}  // namespace mirel
