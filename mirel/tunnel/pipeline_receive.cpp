// The receive direction: UDP receivers -> decryption workers -> in-order receiver.
#include <cstring>

#include "mirel/base/logger.h"
#include "mirel/netio/prefetch.h"
#include "mirel/tunnel/device.h"

namespace mirel {
namespace {

// A batch this light, met by an idle pipeline, is opened and written to the
// tun by the receive task itself: two hand-overs cost a ping far more than
// opening does. Its bytes count, not its datagrams: a burst of acknowledgements
// opens in the time of a few full packets.
constexpr std::size_t kDirectBytes = 4 * kMessageBufferSize;

// Source of the in-band probe packets; their replies come back from it.
constexpr std::uint8_t kProbeSource[4] = {169, 254, 200, 1};

}  // namespace

void wgDevice::RoutineReceiveIncoming(int version, udpBind* bind) {
    logMessagef(LogDebug, "Routine: receive incoming IPv%d - started", version);
    ChaChaContext cipher;  // for the batches it delivers by itself
    MessageBuffer* buffers[kReceiveBatch] = {};
    ReceivedDatagram slots[kReceiveBatch];
    queueInboundElement* queued[kReceiveBatch];
    // Elements for one batch's datagrams, taken from the pool in one go; what a
    // batch leaves goes back before the task waits again.
    InboundStash freeElements(inboundPool_, parkedInbound_);
    for (;;) {
        // Refill the slots whose buffers went on with their datagrams, in one
        // go, the filled ones kept at the front in order.
        std::size_t have = 0;
        // Compaction: [A, null, B, null] becomes [A, B, null, null], have is 2, and the pool then
        // fills from index 2 without waiting.
        for (std::size_t i = 0; i < kReceiveBatch; ++i)
            if (buffers[i])
                std::swap(buffers[have++], buffers[i]);
        have += bufferPool_.try_get_batch(std::span(buffers + have, kReceiveBatch - have));
        // Only with no buffer at all does the task block in get(), which gives nullptr once the
        // pool is shut down.
        if (have == 0 && (buffers[0] = bufferPool_.get()))
            have = 1;
        if (have == 0)
            break;  // the pool was shut down: the device is closing
        for (std::size_t i = 0; i < have; ++i)
            slots[i] = {buffers[i]->data(), kMessageBufferSize, 0, {}};
        std::error_code error;
        // While the task sleeps in Receive, the buffers it holds are counted in parkedBuffers_.
        parkedBuffers_ += have;
        const std::size_t got = bind->Receive(version, std::span(slots, have), error);
        parkedBuffers_ -= have;
        // Zero datagrams is taken as a socket error and ends this receive task.
        if (got == 0) {
            logMessagef(LogError, "Zantivpn: cannot receive packet -- %s", error.message().c_str());
            break;
        }
        std::size_t count = 0;
        for (std::size_t i = 0; i < got; ++i) {
            // An accepted datagram's buffer now belongs to the element. Its slot is cleared so the
            // next round refills it, while rejected buffers stay and are reused.
            if (queueInboundElement* element =
                    handleDatagram(buffers[i], slots[i].length, slots[i].source, &freeElements)) {
                queued[count++] = element;
                buffers[i] = nullptr;
            }
        }
        // Unused elements go back to the pool before dispatch and before the next Receive can
        // block.
        freeElements.release();
        if (count)
            dispatchInbound(peer(), std::span(queued, count), &cipher);
    }
    // Buffers still held at exit go back, so the pool gets them all back.
    for (auto* buffer : buffers)
        if (buffer)
            bufferPool_.put(buffer);
    logMessagef(LogDebug, "Routine: receive incoming IPv%d - stopped", version);
}

void wgDevice::receiveDatagramForTest(std::span<const std::uint8_t> datagram,
                                      const nativeEndpoint& source) {
    // Blocks until a buffer is free; nothing happens once the pool is shut down.
    MessageBuffer* buffer = bufferPool_.get();
    if (!buffer)
        return;
    // At most one buffer's worth is copied; a longer datagram is cut to kMessageBufferSize.
    const std::size_t n =
        datagram.size() < kMessageBufferSize ? datagram.size() : kMessageBufferSize;
    if (n)
        std::memcpy(buffer->data(), datagram.data(), n);
    queueInboundElement* element = handleDatagram(buffer, n, source, nullptr);
    // With a null cipher, dispatchInbound never delivers directly, so this path always goes
    // through the queues. A rejected datagram's buffer is returned here.
    if (element)
        dispatchInbound(peer(), std::span(&element, 1), nullptr);
    else
        bufferPool_.put(buffer);
}

queueInboundElement* wgDevice::handleDatagram(MessageBuffer* buffer, std::size_t n,
                                              const nativeEndpoint& source, InboundStash* stash) {
    // Every datagram is counted, even ones dropped below. A nullptr return leaves the buffer with
    // the caller.
    counters_.ReceiveCount.fetch_add(1, std::memory_order_relaxed);
    const std::uint8_t* data = buffer->data();
    if (n < kZantivpnHeaderSize) {
        logDrop(limiters_[kSockShort],
                "Zantivpn: drop packet from socket -- packet(%zu bytes) should contain at least "
                "%zu bytes for zantivpn header",
                n, kZantivpnHeaderSize);
        increaseReceiveDrop(WrongPacket);
        return nullptr;
    }
    peerStruct* peer = this->peer();
    // Only the access server may talk to us: anything else is dropped unread.
    const nativeEndpoint* server =
        peer ? peer->fastEndpoint_.load(std::memory_order_acquire) : nullptr;
    // A null peer gives a null server and returns here, so peer is dereferenced below only when it
    // exists.
    if (!server || !server->sameAddress(source)) {
        logDrop(limiters_[kSockForeign],
                "Zantivpn: drop packet from socket -- source %s is not the access server",
                source.DstToString().c_str());
        increaseReceiveDrop(PeerNotExist);
        return nullptr;
    }
    const auto header = parseZantivpnHeader(std::span(data, kZantivpnHeaderSize));
    switch (header.type) {
        // Challenge and Ok messages are handled at once and never queued.
        case msgTypeChallenge:
            handleChallenge(data, n);
            return nullptr;
        case msgTypeOk:
            handleOk();
            return nullptr;
        case msgTypeData:
            break;
        default:
            logDrop(limiters_[kSockUnknown],
                    "Zantivpn: drop packet from socket -- unknown protocol %u", header.type);
            increaseReceiveDrop(WrongPacket);
            return nullptr;
    }
    if (!isUdpOnline()) {
        logDrop(limiters_[kSockNotOnline],
                "Zantivpn: drop packet from socket -- udp online is not finish");
        return nullptr;
    }
    if (n < kMinDataMessageSize) {
        logDrop(limiters_[kSockSmall],
                "Zantivpn: drop packet from socket -- inner messager(%zu bytes) is too small, "
                "which should contian at least %zu bytes",
                n, kMinDataMessageSize);
        increaseReceiveDrop(WrongPacket);
        return nullptr;
    }
    // Byte 20 holds the inner type; data is long enough because n is at least kMinDataMessageSize
    // here.
    if (data[20] != kInnerTypeData) {
        logDrop(limiters_[kSockInner],
                "Zantivpn: drop packet from socket -- inner type is not correct");
        increaseReceiveDrop(WrongPacket);
        return nullptr;
    }
    if (!peer->isRunning()) {
        logDrop(limiters_[kSockNoPeer], "Zantivpn: drop packet from socket -- peer is not exist");
        increaseReceiveDrop(PeerNotExist);
        return nullptr;
    }
    // The stash is tried first, then a blocking get(); nullptr after shutdown leaves the buffer
    // with the caller.
    queueInboundElement* element = stash ? stash->try_take() : nullptr;
    if (!element && !(element = inboundPool_.get()))
        return nullptr;
    // Every field is set afresh, the lock included: a pooled element carries nothing over.
    element->dropped.store(0, std::memory_order_relaxed);
    element->buffer = buffer;
    element->length = n;
    // The key is looked up by its slot byte and may be null, in which case openInbound drops the
    // message.
    element->key = peer->keys().get(data[kKeyIndexOffset]);
    element->endpoint = source;
    // Armed: whoever pops the element waits on ready until a worker or a drop path opens it.
    element->ready.arm();
    return element;
}

// `addToInboundAndDecryptionQueues`, for a batch of locked elements.
void wgDevice::dispatchInbound(peerStruct* peer, std::span<queueInboundElement*> batch,
                               ChaChaContext* cipher) {
    std::size_t queued = 0;
    {
        // queueMutex_ is held shared across the isRunning() check and the push, so Stop cannot
        // close the queues in between.
        std::shared_lock queueing(peer->queueMutex_);
        // Each receive task has its own socket, whose order is all there is to
        // keep: with nothing in flight its earlier packets have all been written.
        if (peer->isRunning() && cipher &&
            peer->inboundInFlight_.load(std::memory_order_acquire) == 0 &&
            batchBytes<queueInboundElement>(batch) <= kDirectBytes) {
            // Direct delivery happens inside the shared lock too, so Stop waits for it to finish.
            deliverDirect(peer, batch, *cipher);
            return;
        }
        if (peer->isRunning()) {
            // Raised before the push: the in-order receiver could otherwise write and subtract the
            // elements first, wrapping the count. Example: a batch of 8 with 5 that fit adds 8 and
            // then takes back 3.
            peer->inboundInFlight_.fetch_add(batch.size(), std::memory_order_relaxed);
            queued = peer->inbound_.try_push_batch(batch);
            peer->inboundInFlight_.fetch_sub(batch.size() - queued, std::memory_order_relaxed);
        }
        // Drops are counted here only for a stopped peer; with a running peer and a full queue,
        // the rest go back below uncounted.
        if (queued < batch.size() && !peer->isRunning()) {
            logDrop(limiters_[kSockNoPeer],
                    "Zantivpn: drop packet from socket -- peer is not exist");
            for (std::size_t i = queued; i < batch.size(); ++i) increaseReceiveDrop(PeerNotExist);
        }
    }
    // Elements that never entered the queue are opened and returned with their buffers.
    for (std::size_t i = queued; i < batch.size(); ++i) {
        batch[i]->ready.open();
        bufferPool_.put(batch[i]->buffer);
        inboundPool_.put(batch[i]);
    }
    const auto inOrder = batch.first(queued);
    // Queued elements go to the decryption workers in the same order; those the workers' queue
    // cannot take are dropped below.
    const std::size_t accepted = decryption_.try_push_batch(inOrder);
    for (std::size_t i = accepted; i < inOrder.size(); ++i) {
        // Stays in the inbound queue; the in-order receiver gives the element back.
        inOrder[i]->dropped.store(1, std::memory_order_release);
        bufferPool_.put(inOrder[i]->buffer);
        logDrop(limiters_[kSockQueueFull], "Zantivpn: drop packet -- queue is full");
        increaseReceiveDrop(QueueFull);
        inOrder[i]->ready.open();
    }
}

void wgDevice::deliverDirect(peerStruct* peer, std::span<queueInboundElement*> batch,
                             ChaChaContext& cipher) {
    // Opening runs outside deliverMutex_; only the writes to the tun are serialised.
    for (auto* element : batch) openInbound(cipher, *element);
    {
        std::lock_guard delivering(peer->deliverMutex_);
        for (auto* element : batch)
            if (!element->dropped.load(std::memory_order_relaxed))
                deliverInbound(peer, element);
        flushTun();
    }
    // Dropped elements already gave their buffers back in openInbound; every element is opened
    // before it returns to the pool.
    for (auto* element : batch) {
        if (!element->dropped.load(std::memory_order_relaxed))
            bufferPool_.put(element->buffer);
        element->ready.open();
        inboundPool_.put(element);
    }
}

void wgDevice::openInbound(ChaChaContext& cipher, queueInboundElement& element) {
    std::array<std::uint8_t, 12> nonce{};
    std::uint8_t* data = element.buffer->data();
    const std::size_t length = element.length;
    // The nonce comes from the counter carried in the message, and the payload after the header is
    // opened in place.
    const std::uint64_t counter = readDataCounter(std::span(data, length));
    writeNonce(nonce, counter);
    bool opened = false;
    if (!element.key) {
        logDrop(limiters_[kNoKey],
                "Tunnel: drop packet from socket -- authentication failed due to key of "
                "packet not found");
    } else {
        opened = cipher.open(*element.key, nonce, data + kMessageHeaderSize,
                             length - kMessageHeaderSize);
        // Length, counter and key slot say what went wrong; the bytes themselves
        // are whatever anyone sent from the server's address.
        if (!opened)
            logDrop(limiters_[kAuthFailed],
                    "Tunnel: drop packet from socket -- authentication failed: %zu, %llu, "
                    "key slot %u",
                    length, static_cast<unsigned long long>(counter),
                    static_cast<unsigned>(data[kKeyIndexOffset]));
    }
    if (opened) {
        // On success the length shrinks by kMinDataMessageSize, and deliverInbound adds it back
        // for rxBytes.
        element.length = length - kMinDataMessageSize;
    } else {
        increaseReceiveDrop(DecryptFail);
        // On failure the buffer goes back to the pool at once, so after this call the caller must
        // not touch it when dropped is set.
        element.dropped.store(1, std::memory_order_release);
        bufferPool_.put(element.buffer);
    }
}

void wgDevice::RoutineDecryption() {
    logMessage(LogDebug, "Routine: decryption worker - started");
    // Each worker has its own cipher context, so workers never share one.
    ChaChaContext cipher;
    queueInboundElement* items[kWorkerBatch];
    std::size_t n;
    while ((n = decryption_.pop_batch(items)) > 0) {
        for (std::size_t i = 0; i < n; ++i) {
            queueInboundElement* element = items[i];
            // Whoever dropped it has opened it: it may already be reused.
            if (element->dropped.load(std::memory_order_acquire))
                continue;
            if (i + 1 < n && !items[i + 1]->dropped.load(std::memory_order_acquire))
                prefetchLines<true>(items[i + 1]->buffer->data(), items[i + 1]->length);
            openInbound(cipher, *element);
            // Ready opens whether or not the message opened, so the in-order receiver never waits
            // on a failed one.
            element->ready.open();
        }
    }
    logMessage(LogDebug, "Routine: decryption worker - stopped");
}

void wgDevice::flushTun() {
    // After the device is closed, flush errors are ignored.
    if (auto error = tun_->Flush(); error && !isClosed()) {
        logMessagef(LogError, "Tun: Unable to flush packets -- %s", error.message().c_str());
        logDrop(limiters_[kWriteTun],
                "Tun : drop packet -- fail to write packet to TUN device due to %s",
                error.message().c_str());
        increaseReceiveDrop(WriteTunFail);
    }
}

void wgDevice::deliverInbound(peerStruct* peer, queueInboundElement* element) {
    peer->SetEndpointFromPacket(element->endpoint);
    std::size_t length = element->length;
    counters_.rxBytes.fetch_add(static_cast<std::int64_t>(length + kMinDataMessageSize),
                                std::memory_order_relaxed);
    std::uint8_t* packet = element->buffer->data() + kMessageHeaderSize;
    if (length == 0) {
        logDrop(limiters_[kEmpty],
                "Tun: drop packet -- empty packet for keep alive is not by design");
        increaseReceiveDrop(WrongPacket);
        return;
    }
    // The top four bits of the first byte give the IP version.
    const unsigned version = packet[0] >> 4;
    if (version == 4) {
        if (length < 20) {
            logDrop(limiters_[kV4Header],
                    "Tun: drop packet -- receive ipv4 packet(%zu bytes) but it don't contain whole "
                    "header(at least %d bytes)",
                    length, 20);
            increaseReceiveDrop(WrongPacket);
            return;
        }
        const std::size_t total = loadBe16(packet + 2);
        // The IPv4 total length at bytes 2–3 must lie in [20, length]. With 1400 bytes opened and
        // a total of 60, only 60 bytes are written.
        if (total > length || total < 20) {
            logDrop(limiters_[kV4Length],
                    "Tun: drop packet -- receive ipv4 packet(%zu bytes) but it sepcify a wrong "
                    "length(%zu bytes) not in legal region([%d, %zu] bytes)",
                    length, total, 20, length);
            increaseReceiveDrop(WrongPacket);
            return;
        }
        length = total;
        // Probe replies first: a default route must not swallow them.
        if (std::memcmp(packet + 12, kProbeSource, 4) == 0) {
            const healthInfo info{loadBe16(packet + total - 4), packet[total - 1]};
            if (!host_ || !host_->putHealthInfo(info))
                logDrop(limiters_[kHealthFull],
                        "HealthCheck: drop in-band probe reply -- nobody takes it now");
            return;
        }
        // The source address must map to this peer in allowedIps_.
        if (allowedIps_.LookupIPv4(std::span<const std::uint8_t, 4>(packet + 12, 4)) != peer) {
            logDrop(
                limiters_[kV4Source],
                "Tun: drop packet -- receive ipv4 packet with disallowed source address from Peer");
            increaseReceiveDrop(WrongPacket);
            return;
        }
    } else if (version == 6) {
        if (length < 40) {
            logDrop(limiters_[kV6Header],
                    "Tun: drop packet -- receive ipv6 packet(%zu bytes) but it don't contain whole "
                    "header(at least %d bytes)",
                    length, 40);
            return;
        }
        // The IPv6 payload length at bytes 4–5 plus the 40-byte header; the source address is at
        // bytes 8–23.
        const std::size_t total = std::size_t{loadBe16(packet + 4)} + 40;
        if (total > length) {
            logDrop(limiters_[kV6Length],
                    "Tun: drop packet -- receive ipv6 packet(%zu bytes) but it sepcify a wrong "
                    "length(%zu bytes) not in legal region([%d, %zu] bytes)",
                    length, total, 40, length);
            increaseReceiveDrop(WrongPacket);
            return;
        }
        length = total;
        if (allowedIps_.LookupIPv6(std::span<const std::uint8_t, 16>(packet + 8, 16)) != peer) {
            logDrop(
                limiters_[kV6Source],
                "Tun: drop packet -- receive ipv6 packet with disallowed source address from Peer");
            increaseReceiveDrop(WrongPacket);
            return;
        }
    } else {
        logDrop(limiters_[kUnknownVersion], "Tun: drop packet -- receive unknown ip version");
        increaseReceiveDrop(WrongPacket);
        return;
    }
    // The write covers the buffer from its start to the packet's end, with the header size passed
    // as the packet's offset.
    const tunIoResult written = tun_->Write(
        std::span(element->buffer->data(), kMessageHeaderSize + length), kMessageHeaderSize);
    if (written.error && !isClosed_) {
        logDrop(limiters_[kWriteTun],
                "Tun : drop packet -- fail to write packet to TUN device due to %s",
                written.error.message().c_str());
        increaseReceiveDrop(WriteTunFail);
    }
}

}  // namespace mirel
