// The send direction: tun reader -> encryption workers -> in-order sender.
#include <cerrno>
#include <cstring>

#include "mirel/base/logger.h"
#include "mirel/base/spawn.h"
#include "mirel/tunnel/device.h"

namespace mirel {
namespace {

constexpr std::size_t kReadBatch = 32;
constexpr std::size_t kWorkerBatch = 8;

}  // namespace

void wgDevice::releaseOutbound(queueOutboundElement* element) {
    bufferPool_.put(element->buffer);
    outboundPool_.put(element);
}

void wgDevice::RoutineReadFromTUN() {
    logMessage(LogDebug, "Routine: TUN reader - started");
    queueOutboundElement* batch[kReadBatch];
    std::size_t count = 0;
    peerStruct* batchPeer = nullptr;
    auto flush = [&] {
        if (count)
            dispatchOutbound(batchPeer, std::span(batch, count));
        count = 0;
    };

    for (;;) {
        queueOutboundElement* element = outboundPool_.try_get();
        if (!element) {
            flush();
            if (!(element = outboundPool_.get()))
                break;
        }
        MessageBuffer* buffer = bufferPool_.try_get();
        if (!buffer) {
            flush();
            if (!(buffer = bufferPool_.get())) {
                outboundPool_.put(element);
                break;
            }
        }
        element->dropped.store(0, std::memory_order_relaxed);
        element->buffer = buffer;
        element->peer = nullptr;
        element->mutex.unlock();

        // Read until the adapter has nothing more, then hand the batch on.
        const bool wait = count == 0;
        if (wait)
            parkedBuffers_ += 1, parkedOutbound_ += 1;
        const tunIoResult read = tun_->Read(std::span(*buffer), kMessageHeaderSize, wait);
        if (wait)
            parkedBuffers_ -= 1, parkedOutbound_ -= 1;
        if (read.error == std::errc::resource_unavailable_try_again) {
            releaseOutbound(element);
            flush();
            continue;
        }
        if (read.error) {
            releaseOutbound(element);
            flush();
            if (!isClosed_) {
                logMessagef(LogError, "Tun: Failed to read packet from TUN device -- %s",
                            read.error.message().c_str());
                // Close joins this task, so it runs elsewhere.
                spawnDetached("closeDevice", [self = shared_from_this()] { self->Close(); });
            }
            break;
        }
        counters_.TunDataCount.fetch_add(1, std::memory_order_relaxed);
        const std::size_t n = read.size;
        const std::uint8_t* packet = buffer->data() + kMessageHeaderSize;

        if (n == 0 || n > kMaxPacketSize) {
            logDrop(
                limiters_[kTunSize],
                "Tun: drop packet from tun --  packet size(%zu bytes) should be in (0,%zu] bytes",
                n, kMaxPacketSize);
            increaseSendDrop(WrongPacket);
            releaseOutbound(element);
            continue;
        }
        if (!isUdpOnline()) {
            logDrop(limiters_[kTunNotOnline],
                    "Tun: drop packet from tun -- udp online is not finish");
            increaseSendDrop(NotOnline);
            releaseOutbound(element);
            continue;
        }
        peerStruct* peer = nullptr;
        const unsigned version = packet[0] >> 4;
        if (version == 4) {
            if (n < 20) {
                logDrop(limiters_[kTunHeader],
                        "Tun: drop packet from tun -- ipv4 packet(%zu bytes) should contain at "
                        "least %d bytes for header",
                        n, 20);
                increaseSendDrop(WrongPacket);
                releaseOutbound(element);
                continue;
            }
            peer = allowedIps_.LookupIPv4(std::span<const std::uint8_t, 4>(packet + 16, 4));
        } else if (version == 6) {
            if (n < 40) {
                logDrop(limiters_[kTunHeader],
                        "Tun: drop packet from tun -- ipv6 packet(%zu bytes) should contain at "
                        "least %d bytes for header",
                        n, 40);
                increaseSendDrop(WrongPacket);
                releaseOutbound(element);
                continue;
            }
            peer = allowedIps_.LookupIPv6(std::span<const std::uint8_t, 16>(packet + 24, 16));
        } else {
            logDrop(limiters_[kTunVersion], "Tun: received packet with unknown IP version");
        }
        if (!peer || !peer->isRunning()) {
            increaseSendDrop(PeerNotExist);
            releaseOutbound(element);
            continue;
        }
        // One reading of the send index names both the key and byte 24.
        const std::uint8_t keyIndex = tunnelKeyIndex();
        const TunnelKey* key = peer->keys().get(keyIndex);
        if (!key) {
            logDrop(limiters_[kTunNoKey], "Tun: drop packet from tun -- no key in send slot %u",
                    unsigned{keyIndex});
            increaseSendDrop(PeerNotExist);
            releaseOutbound(element);
            continue;
        }
        if (count > 0 && peer != batchPeer)
            flush();
        batchPeer = peer;
        element->peer = peer;
        element->length = n;
        element->key = key;
        element->keyIndex = keyIndex;
        element->nonce = peer->nextCounter();
        element->mutex.lock();
        batch[count++] = element;
        if (count == kReadBatch)
            flush();
    }
    flush();
    logMessage(LogDebug, "Routine: TUN reader - stopped");
}

// `addToOutboundAndEncryptionQueues`, for a batch of locked elements of one peer.
void wgDevice::dispatchOutbound(peerStruct* peer, std::span<queueOutboundElement*> batch) {
    std::shared_lock queueing(peer->queueMutex_);
    if (!peer->isRunning()) {
        for (auto* element : batch) {
            increaseSendDrop(PeerNotExist);
            element->mutex.unlock();
            releaseOutbound(element);
        }
        return;
    }
    const std::size_t queued = peer->outbound_.try_push_batch(batch);
    for (std::size_t i = queued; i < batch.size(); ++i) {
        batch[i]->mutex.unlock();
        releaseOutbound(batch[i]);
    }
    const auto inOrder = batch.first(queued);
    const std::size_t accepted = encryption_.try_push_batch(inOrder);
    for (std::size_t i = accepted; i < inOrder.size(); ++i) {
        // It stays in the outbound queue; the in-order sender gives the element back.
        increaseSendDrop(QueueFull);
        inOrder[i]->dropped.store(1, std::memory_order_release);
        bufferPool_.put(inOrder[i]->buffer);
        inOrder[i]->mutex.unlock();
        logDrop(limiters_[kTunQueueFull], "Tun: drop packet from tun-- queue is full");
    }
}

void wgDevice::RoutineEncryption() {
    logMessage(LogDebug, "Routine: encryption worker - started");
    ChaChaContext cipher;
    std::array<std::uint8_t, 12> nonce{};
    queueOutboundElement* items[kWorkerBatch];
    std::size_t n;
    const std::size_t mtu = static_cast<std::size_t>(mtu_);
    while ((n = encryption_.pop_batch(items)) > 0) {
        for (std::size_t i = 0; i < n; ++i) {
            queueOutboundElement* element = items[i];
            if (element->dropped.load(std::memory_order_acquire))
                continue;
            std::uint8_t* data = element->buffer->data();
            writeDataHeader(std::span(data, kMessageHeaderSize), zantivpnId(), element->keyIndex,
                            element->nonce);
            writeNonce(nonce, element->nonce);
            const std::size_t padded = paddedPacketSize(element->length, mtu);
            if (padded > element->length)
                std::memset(data + kMessageHeaderSize + element->length, 0,
                            padded - element->length);
            if (!cipher.seal(*element->key, nonce, data + kMessageHeaderSize, padded)) {
                element->dropped.store(1, std::memory_order_release);
                bufferPool_.put(element->buffer);
            } else {
                element->length = kMessageHeaderSize + padded + kTagSize;
            }
            element->mutex.unlock();
        }
    }
    logMessage(LogDebug, "Routine: encryption worker - stopped");
}

}  // namespace mirel
