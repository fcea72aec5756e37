/*
 * Runs one tunnel device. Construction creates the buffer pools and the encryption and decryption
 * queues and settles the MTU; start then spawns worker pairs and the TUN reader. Up and Down only
 * record the wanted state, and deviceUpdateState applies it: it opens or closes the UDP bind and
 * starts or stops the single peer, while a changing_ flag lets only one thread apply changes at a
 * time. Close runs once: it stops the TUN device, the bind, the queues and the pools, joins the
 * tasks, drains leftover queue elements, removes the peer and tells the host. The rest handles
 * challenge and ok control messages, drop counters and rate-limited logging.
 */
#include "mirel/tunnel/device.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "mirel/base/bytes.h"
#include "mirel/base/json_writer.h"
#include "mirel/base/logger.h"
#include "mirel/base/spawn.h"

namespace mirel {
namespace {

// A challenge is 31 bytes; longer datagrams are logged up to this many bytes.
constexpr std::size_t kLoggedChallengeBytes = 64;

// Empty when the limiter skipped nothing, so most lines carry no suffix.
std::string suppressedNote(std::uint64_t suppressed) {
    return suppressed ? " (" + std::to_string(suppressed) + " similar lines suppressed)"
                      : std::string();
}

}  // namespace

// Byte totals are left out of the report; drops are nested into one object per direction.
std::string tunnelCounters::toReportJson() const {
    JsonWriter w(JsonWriter::Style::Indented);
    w.beginObject();
    w.key("TunDataCount").value(TunDataCount);
    w.key("ReceiveCount").value(ReceiveCount);
    w.key("SendCount").value(SendCount);
    w.key("SendDrop").beginObject();
    w.key("PeerNotExistCount").value(SendDrop.PeerNotExistCount);
    w.key("NotOnlineCount").value(SendDrop.NotOnlineCount);
    w.key("WrongPacketCount").value(SendDrop.WrongPacketCount);
    w.key("QueueFullCount").value(SendDrop.QueueFullCount);
    w.endObject();
    w.key("ReceiveDrop").beginObject();
    w.key("PeerNotExistCount").value(ReceiveDrop.PeerNotExistCount);
    w.key("NotOnlineCount").value(ReceiveDrop.NotOnlineCount);
    w.key("WrongPacketCount").value(ReceiveDrop.WrongPacketCount);
    w.key("QueueFullCount").value(ReceiveDrop.QueueFullCount);
    w.key("DecryptFailCount").value(ReceiveDrop.DecryptFailCount);
    w.key("WriteTunFailCount").value(ReceiveDrop.WriteTunFailCount);
    w.endObject();
    w.endObject();
    return w.take();
}

// Tasks start only once the object is fully built and held by a shared_ptr, which shared_from_this
// in sealingCountersSpent needs.
std::shared_ptr<wgDevice> wgDevice::newDevice(std::unique_ptr<tunDevice> tun,
                                              const tunnelInfo& params, TunnelHost* host,
                                              DeviceSettings settings) {
    std::shared_ptr<wgDevice> device(new wgDevice(std::move(tun), params, host, settings));
    device->start();
    return device;
}

wgDevice::wgDevice(std::unique_ptr<tunDevice> tun, const tunnelInfo& params, TunnelHost* host,
                   DeviceSettings settings)
    : settings_(settings),
      host_(host),
      tun_(std::move(tun)),
      bufferPool_(settings.poolSize),
      inboundPool_(settings.poolSize),
      outboundPool_(settings.poolSize),
      encryption_(settings.queueSize, kWorkerBatch),
      decryption_(settings.queueSize, kWorkerBatch) {
    int mtu = 0;
    // An MTU read error and a non-positive MTU both fall back to kDefaultTunnelMtu.
    if (auto error = tun_->MTU(mtu)) {
        logMessagef(LogError, "Trouble determining MTU, assuming default: %s",
                    error.message().c_str());
        mtu = kDefaultTunnelMtu;
    } else if (mtu <= 0) {
        // An MTU of 0 would divide by zero in the padding; treat it as unknown.
        logMessagef(LogError, "Trouble determining MTU, assuming default: MTU %d", mtu);
        mtu = kDefaultTunnelMtu;
    }
    mtu_ = mtu;
    allowedIps_.Reset();
    zantivpnId_ = params.ZantivpnId;
    keyIndex_ = params.TunnelKeyIndex;
    challengeKey_ = params.ZantivpnKey;
}

void wgDevice::start() {
    // Zero workers means a count derived from the hardware concurrency. Each worker adds one
    // encryption task and one decryption task, so n workers make 2n + 1 tasks in all.
    const unsigned n = settings_.workers ? settings_.workers
                                         : defaultWorkerCount(std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
        tasks_.push_back(spawn("encryption", [this] { RoutineEncryption(); }));
        tasks_.push_back(spawn("decryption", [this] { RoutineDecryption(); }));
    }
    tasks_.push_back(spawn("TUNReader", [this] { RoutineReadFromTUN(); }));
}

wgDevice::~wgDevice() {
    Close();
}

void wgDevice::Up() {
    // An Up after Close is ignored, so a closed device never rebinds.
    if (isClosed_)
        return;
    isUp_ = true;
    deviceUpdateState();
}

void wgDevice::Down() {
    isUp_ = false;
    deviceUpdateState();
}

void wgDevice::deviceUpdateState() {
    // A caller that finds changing_ already set returns at once, and the thread making the change
    // re-reads isUp_ on its next pass. Example: Up is inside BindUpdate when Down stores false;
    // Up's thread loops, finds wanted false against current_ true, and runs the down path.
    for (;;) {
        if (changing_.exchange(true))
            return;  // the running change will notice this one
        std::unique_lock lock(stateMutex_);
        const bool wanted = isUp_.load();
        if (wanted == current_) {
            changing_ = false;
            return;
        }
        peerStruct* peer = peer_.load();
        if (wanted) {
            if (auto error = BindUpdate()) {
                logMessagef(LogError, "Unable to update bind: %s\n", error.message().c_str());
                // Clearing isUp_ makes the next pass find wanted false against current_ true, so
                // the down path closes whatever was bound.
                isUp_ = false;
            } else if (peer) {
                peer->Start();
            }
        } else {
            BindClose();
            if (peer)
                peer->Stop();
        }
        current_ = wanted;
        changing_ = false;
    }
}

void wgDevice::Close() {
    // The exchange lets exactly one caller run the close. Any other caller blocks on closeDone_,
    // which opens only at the very end.
    if (isClosed_.exchange(true)) {
        // A close in progress elsewhere (the device closing itself): done once it is.
        closeDone_.wait();
        return;
    }
    logMessage(LogInfo, "Device closing");
    // Holding changing_ set keeps deviceUpdateState from starting a change while the close runs.
    changing_ = true;
    std::unique_lock lock(stateMutex_);
    tun_->Close();
    BindClose();
    isUp_ = false;
    stop_.close();
    encryption_.close();
    decryption_.close();
    bufferPool_.shutdown();
    inboundPool_.shutdown();
    outboundPool_.shutdown();
    const auto self = std::this_thread::get_id();
    for (auto& task : tasks_) {
        if (!task.joinable())
            continue;
        if (task.get_id() == self)
            task.detach();  // a task closing its own device
        else
            task.join();
    }
    // Every producer and worker has ended, so each element still queued is
    // unlocked here, and the peer's in-order stages can drain without waiting.
    FlushPacketQueues();
    unsafeRemovePeer(peer_.load());
    current_ = false;
    changing_ = false;
    logMessage(LogInfo, "Device closed");
    // The state lock is released before the host is notified. closeDone_ opens last, so waiting
    // Close calls return only after the host has heard.
    lock.unlock();
    if (host_)
        host_->deviceClosed(*this);
    closeDone_.close();
}

void wgDevice::sealingCountersSpent() {
    // Only the first call acts, and nothing happens once the device is closing.
    if (countersSpent_.exchange(true) || isClosed_)
        return;
    closeCause_ = deviceCloseCause::countersSpent;
    logMessage(LogError,
               "Tunnel: no sealing counter is left under the tunnel's keys, the tunnel stops "
               "before a nonce could repeat");
    // Close joins the packet tasks, one of which is the caller.
    spawnDetached("closeDevice", [self = shared_from_this()] { self->Close(); });
}

void wgDevice::FlushPacketQueues() {
    while (queueInboundElement* element = decryption_.try_pop()) {
        // The exchange returns the old flag, so only an element not yet dropped returns its
        // buffer, and a buffer is never put back twice.
        if (!element->dropped.exchange(1))
            bufferPool_.put(element->buffer);
        element->ready.open();
    }
    while (queueOutboundElement* element = encryption_.try_pop()) {
        if (!element->dropped.exchange(1))
            bufferPool_.put(element->buffer);
        element->ready.open();
    }
}

void wgDevice::unsafeRemovePeer(peerStruct* peer) {
    if (!peer)
        return;
    // The peer's prefixes are removed before it stops, so lookups no longer return it.
    allowedIps_.RemoveByPeer(peer);
    peer->Stop();
}

peerStruct* wgDevice::NewPeer(const std::array<std::string, kTunnelKeySlots>& keyStrings,
                              std::string& error) {
    if (isClosed_) {
        error = "device closed";
        return nullptr;
    }
    auto owned = std::make_unique<peerStruct>(*this);
    // On failure reserveCounters fills `error` and the unique_ptr frees the peer.
    if (!owned->reserveCounters(error))
        return nullptr;
    owned->keyMap_.update(keyStrings);
    peerStruct* peer = owned.get();
    {
        std::lock_guard lock(peersMutex_);
        peers_.push_back(std::move(owned));
    }
    // The peer is published only after its keys are set and it is held in peers_, so any thread
    // that loads it sees it ready.
    peer_.store(peer, std::memory_order_release);
    if (isUp_)
        peer->Start();
    else
        logMessage(LogDebug, "peer is not up");
    return peer;
}

void wgDevice::updateTunnelInfo(const tunnelInfo& params) {
    zantivpnId_ = params.ZantivpnId;
    keyIndex_ = params.TunnelKeyIndex;
    {
        std::lock_guard lock(keyMutex_);
        // The challenge key is a string that receivers copy in sendUdpChallengeAck, so it is
        // replaced under keyMutex_.
        challengeKey_ = params.ZantivpnKey;
    }
    if (peerStruct* peer = peer_.load())
        peer->keyMap_.update(params.TunnelKeys);
}

std::error_code wgDevice::setListenPort(std::uint16_t port) {
    {
        std::unique_lock lock(netMutex_);
        port_ = port;
    }
    // While the device is down, BindUpdate only closes the old bind; the stored port is used at
    // the next Up.
    return BindUpdate();
}

std::uint16_t wgDevice::port() const {
    std::shared_lock lock(netMutex_);
    return port_;
}

std::error_code wgDevice::unsafeCloseBind() {
    // Detach under the net lock, then close and join outside it: a receiver may
    // be answering a challenge and need the net lock for reading to send.
    std::unique_ptr<udpBind> bind;
    std::vector<std::thread> receivers;
    {
        std::unique_lock lock(netMutex_);
        bind = std::move(bind_);
        receivers = std::move(receivers_);
        // Cleared after the move so the member is certainly empty for the next bind.
        receivers_.clear();
    }
    std::error_code error;
    if (bind)
        error = bind->Close();
    for (auto& receiver : receivers) receiver.join();
    return error;  // the sockets close with `bind`, now that no receiver uses them
}

std::error_code wgDevice::BindUpdate() {
    // The whole close-and-recreate sequence is serialized, so two updates never interleave their
    // binds.
    std::lock_guard changing(bindChangeMutex_);
    if (auto error = unsafeCloseBind())
        return error;
    std::unique_lock lock(netMutex_);
    if (!isUp_)
        return {};
    auto created = createBind(port_);
    if (created.error) {
        // After a failed bind, port_ becomes 0.
        port_ = 0;
        return created.error;
    }
    udpBind* bind = created.bind.get();
    bind_ = std::move(created.bind);
    // port_ takes the port the new bind reports, which port() then returns.
    port_ = created.port;
    // Each receiver captures the raw bind pointer. It stays valid because unsafeCloseBind joins
    // every receiver before the bind is destroyed.
    receivers_.push_back(spawn("receiveIPv4", [this, bind] { RoutineReceiveIncoming(4, bind); }));
    receivers_.push_back(spawn("receiveIPv6", [this, bind] { RoutineReceiveIncoming(6, bind); }));
    logMessage(LogDebug, "UDP bind has been updated");
    return {};
}

std::error_code wgDevice::BindClose() {
    std::lock_guard changing(bindChangeMutex_);
    return unsafeCloseBind();
}

void wgDevice::sendUdpOnline() {
    peerStruct* peer = peer_.load();
    const auto message = buildOnlineMessage(zantivpnId());
    const std::string error = peer ? peer->SendBuffer(message) : "no peer";
    if (error.empty())
        logMessage(LogDebug, "Zantivpn: Send udp online message");
    else
        logMessage(LogError, "Zantivpn: Cannot send udp online message -- " + error);
}

std::string wgDevice::sendUdpChallengeAck(std::span<std::uint8_t, kChallengeBodySize> body) {
    std::string key;
    {
        std::lock_guard lock(keyMutex_);
        // The key is copied under the lock, so building the ack does not hold keyMutex_.
        key = challengeKey_;
    }
    const auto ack = buildChallengeAck(zantivpnId(), body, key);
    // The ack's body bytes, from the header end to the minimum size, are copied back, so the
    // caller's array then holds the answer's body.
    std::copy(ack.begin() + kZantivpnHeaderSize, ack.begin() + kChallengeMessageMinSize,
              body.begin());
    std::uint64_t suppressed = 0;
    if (limiters_[kChallengeAck].allow(suppressed))
        logMessagef(LogDebug, "Try to send challenge Ack (%zu Bytes): %s%s", ack.size(),
                    hexText(ack.data(), ack.size()).c_str(), suppressedNote(suppressed).c_str());
    peerStruct* peer = peer_.load();
    return peer ? peer->SendBuffer(ack) : "no peer";
}

void wgDevice::handleChallenge(const std::uint8_t* datagram, std::size_t length) {
    // Anyone can send challenges from the server's address: the lines are rate
    // limited and show at most the bytes a challenge has.
    std::uint64_t suppressed = 0;
    if (limiters_[kChallengeSeen].allow(suppressed))
        logMessagef(LogDebug, "Zantivpn: Receive challenge type(%zu bytes) -- %s%s", length,
                    hexText(datagram, std::min(length, kLoggedChallengeBytes)).c_str(),
                    suppressedNote(suppressed).c_str());
    if (length < kChallengeMessageMinSize) {
        // Answering would echo bytes of an earlier datagram; drop it instead.
        logDrop(limiters_[kChallengeShort],
                "Zantivpn: drop packet from socket -- challenge(%zu bytes) should contain at least "
                "%zu bytes",
                length, kChallengeMessageMinSize);
        increaseReceiveDrop(WrongPacket);
        return;
    }
    std::array<std::uint8_t, kChallengeBodySize> body;
    // Only the fixed body span is taken; any bytes past kChallengeMessageMinSize are ignored.
    std::copy(datagram + kZantivpnHeaderSize, datagram + kChallengeMessageMinSize, body.begin());
    const std::string error = sendUdpChallengeAck(body);
    if (!error.empty())
        logMessage(LogError, "Zantivpn: Cannot send challenge ack -- " + error);
}

void wgDevice::handleOk() {
    std::uint64_t suppressed = 0;
    if (limiters_[kOkSeen].allow(suppressed))
        logMessagef(LogDebug, "Zantivpn: Receive ok type%s", suppressedNote(suppressed).c_str());
    // Only the first ok marks the tunnel online and tells the host; later ones are only logged.
    if (onlineOnce_.exchange(true))
        return;
    // The flag goes first, so whoever wakes on the signal already sees it set.
    isUdpOnline_.store(true, std::memory_order_release);
    online_.close();
    if (host_)
        host_->tunnelOnline(*this);
}

void wgDevice::increaseSendDrop(int kind) {
    // Out-of-range kinds are ignored: there are 4 send-drop kinds and 6 receive-drop kinds.
    if (kind >= 0 && kind < 4)
        counters_.sendDrop[kind].fetch_add(1, std::memory_order_relaxed);
}

void wgDevice::increaseReceiveDrop(int kind) {
    if (kind >= 0 && kind < 6)
        counters_.receiveDrop[kind].fetch_add(1, std::memory_order_relaxed);
}

tunnelCounters wgDevice::statistics() const {
    tunnelCounters s;
    // Each counter is loaded on its own, so the snapshot is not one atomic view across all of
    // them.
    s.rxBytes = counters_.rxBytes.load();
    s.txBytes = counters_.txBytes.load();
    s.TunDataCount = counters_.TunDataCount.load();
    s.ReceiveCount = counters_.ReceiveCount.load();
    s.SendCount = counters_.SendCount.load();
    s.SendDrop.NotOnlineCount = counters_.sendDrop[NotOnline].load();
    s.SendDrop.WrongPacketCount = counters_.sendDrop[WrongPacket].load();
    s.SendDrop.QueueFullCount = counters_.sendDrop[QueueFull].load();
    s.SendDrop.PeerNotExistCount = counters_.sendDrop[PeerNotExist].load();
    s.ReceiveDrop.NotOnlineCount = counters_.receiveDrop[NotOnline].load();
    s.ReceiveDrop.WrongPacketCount = counters_.receiveDrop[WrongPacket].load();
    s.ReceiveDrop.QueueFullCount = counters_.receiveDrop[QueueFull].load();
    s.ReceiveDrop.PeerNotExistCount = counters_.receiveDrop[PeerNotExist].load();
    s.ReceiveDrop.DecryptFailCount = counters_.receiveDrop[DecryptFail].load();
    s.ReceiveDrop.WriteTunFailCount = counters_.receiveDrop[WriteTunFail].load();
    return s;
}

void wgDevice::reportTunnelStatistic() const {
    logMessage(LogInfo,
               "Tunnel: report tunnel statistic " + jsonOnOneLine(statistics().toReportJson()));
}

void wgDevice::logDrop(LogRateLimiter& limiter, const char* format, ...) {
    std::uint64_t suppressed = 0;
    if (!limiter.allow(suppressed))
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts the message at 511 characters plus its terminator.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    logMessagef(LogError, "%s%s", line, suppressedNote(suppressed).c_str());
}

}  // namespace mirel
