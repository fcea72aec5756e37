#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "mirel/base/signal.h"
#include "mirel/model/tunnel_info.h"
#include "mirel/tunnel/allowed_ips.h"
#include "mirel/tunnel/device_types.h"
#include "mirel/tunnel/key_table.h"
#include "mirel/tunnel/packet_queue.h"
#include "mirel/tunnel/peer.h"
#include "mirel/tunnel/rate_limited_log.h"
#include "mirel/tunnel/tun_device.h"
#include "mirel/tunnel/udp_bind.h"

namespace mirel {

// `wgDevice`: the packet engine of one tunnel. Carries IPv4 (and IPv6) packets
// between a tunDevice and one access server (its single peer), sealed with
// ChaCha20-Poly1305 under the peer's key table.
//
// Owns: the adapter, the UDP bind, the allowed-IPs trie, the three pools, the
// encryption and decryption queues with their workers (defaultWorkerCount), the tun
// reader, the online state and the counters; and every peer it ever had (a
// replaced peer is kept until the device dies, so no packet task can outlive it).
//
// Each direction is a pipeline: the tun reader or a UDP receive task, the
// workers that seal or open, and the peer's in-order stage that sends or writes
// to the tun, so packets of one direction leave in the order they came in. A
// batch of a few packets that finds its direction idle (nothing in flight)
// skips the hand-overs: the reader seals and sends it, the receive task opens
// and writes it. A ping then waits for no other task of the helper.
//
// Life: newDevice (down, workers running) -> set port, peer, endpoint, routes
// -> Up() (bind open, receivers running, peer started, online messages) ->
// online at the first ok -> Close() for good. All public methods are
// thread-safe. Close() must not be called from a packet task of this device.
class wgDevice : public std::enable_shared_from_this<wgDevice> {
  public:
    // Makes a device on `tun` with the parameters in `params` (tunnel id, send
    // key index, challenge key; the key strings are read by NewPeer). `host` may
    // be null (then nobody hears of online and probe replies are dropped); it
    // must outlive the device.
    static std::shared_ptr<wgDevice> newDevice(std::unique_ptr<tunDevice> tun,
                                               const tunnelInfo& params, TunnelHost* host,
                                               DeviceSettings settings = {});
    ~wgDevice();
    wgDevice(const wgDevice&) = delete;
    wgDevice& operator=(const wgDevice&) = delete;

    // --- state ---------------------------------------------------------------
    void Up();  // does nothing on a closed device
    void Down();
    // Idempotent; stops every task and gives everything back. A second call
    // returns once the first one has finished.
    void Close();
    bool isClosed() const { return isClosed_.load(); }
    // Why the device closed itself; tunFailed unless its sealing counters ran out.
    deviceCloseCause closeCause() const { return closeCause_.load(); }
    bool isUp() const { return isUp_.load(); }
    bool isUdpOnline() const { return isUdpOnline_.load(std::memory_order_acquire); }
    // Waits for the first ok (`udpOnlineEstablishedChan`); true if it came in time.
    bool waitOnline(std::chrono::milliseconds timeout) const { return online_.wait_for(timeout); }
    const Signal& onlineSignal() const { return online_; }
    int mtu() const { return mtu_; }

    // --- parameters ----------------------------------------------------------
    // Takes a new snapshot of the tunnel parameters: id, send key index,
    // challenge key, and refreshes the current peer's key table from the key
    // strings (an empty string keeps the slot's key). The caller takes the
    // snapshot under the agent's tunnel lock; this is `updateTunnelKey`.
    void updateTunnelInfo(const tunnelInfo& params);
    std::uint32_t zantivpnId() const { return zantivpnId_.load(std::memory_order_relaxed); }
    std::uint8_t tunnelKeyIndex() const { return keyIndex_.load(std::memory_order_relaxed); }

    // --- peer and routes -----------------------------------------------------
    // A new peer with its key table built from `keyStrings`; started at once if
    // the device is up. nullptr and "device closed" after Close.
    peerStruct* NewPeer(const std::array<std::string, kTunnelKeySlots>& keyStrings,
                        std::string& error);
    peerStruct* peer() const { return peer_.load(std::memory_order_acquire); }
    // Removes the peer's routes and stops it; the device keeps pointing at it.
    void unsafeRemovePeer(peerStruct* peer);
    allowedIpsStruct& allowedIps() { return allowedIps_; }

    // --- bind ----------------------------------------------------------------
    // Stores the local port; a running bind is reopened on it.
    std::error_code setListenPort(std::uint16_t port);
    std::uint16_t port() const;
    std::error_code BindUpdate();
    std::error_code BindClose();

    // --- bring-up messages ---------------------------------------------------
    void sendUdpOnline();
    std::string sendUdpChallengeAck(std::span<std::uint8_t, kChallengeBodySize> body);

    // --- statistics ----------------------------------------------------------
    void increaseSendDrop(int kind);
    void increaseReceiveDrop(int kind);
    tunnelCounters statistics() const;
    void reportTunnelStatistic() const;

    // --- for tests, benchmarks and fuzzing -----------------------------------
    // Objects not carrying a packet: in their pool, or parked with a reader or
    // receiver that waits for the next packet. Equal to poolSize() when idle.
    std::size_t freeBuffers() const { return bufferPool_.available() + parkedBuffers_.load(); }
    std::size_t freeInboundElements() const {
        return inboundPool_.available() + parkedInbound_.load();
    }
    std::size_t freeOutboundElements() const {
        return outboundPool_.available() + parkedOutbound_.load();
    }
    std::size_t poolSize() const { return settings_.poolSize; }
    // Handles one datagram as if the UDP receiver had read it from `source`.
    void receiveDatagramForTest(std::span<const std::uint8_t> datagram,
                                const nativeEndpoint& source);

  private:
    friend class peerStruct;

    wgDevice(std::unique_ptr<tunDevice> tun, const tunnelInfo& params, TunnelHost* host,
             DeviceSettings settings);
    void start();
    void deviceUpdateState();
    std::error_code unsafeCloseBind();
    void FlushPacketQueues();

    // Pipeline routines.
    void RoutineReadFromTUN();
    void RoutineEncryption();
    void RoutineDecryption();
    void RoutineReceiveIncoming(int version, udpBind* bind);
    // Why the reader drops a packet; indexes kReadDropRules.
    enum class ReadDrop {
        None,
        BadSize,
        NotOnline,
        ShortIPv4,
        ShortIPv6,
        UnknownVersion,
        NoRoute,
        NoKey,
        NoCounter
    };
    struct ReadDropRule {
        int limiter;
        int kind;          // send drop kind
        const char* line;  // printf format of the two figures, or nullptr: no line
    };
    static const ReadDropRule kReadDropRules[];
    // Checks one packet read from the tun and, when it goes on, fills the
    // element's peer, key and nonce. Otherwise `figures` hold what the drop
    // line shows.
    ReadDrop routeTunPacket(std::span<const std::uint8_t> packet, queueOutboundElement& element,
                            std::size_t (&figures)[2]);
    // The reader's one drop site: the line and counter of `drop`.
    void dropRead(ReadDrop drop, const std::size_t (&figures)[2]);
    // Queues a batch for the workers and the in-order sender, or, when the
    // pipeline is idle and the batch small, seals and sends it here with `cipher`.
    void dispatchOutbound(peerStruct* peer, std::span<queueOutboundElement*> batch,
                          ChaChaContext& cipher);
    void sendDirect(peerStruct* peer, std::span<queueOutboundElement*> batch,
                    ChaChaContext& cipher);
    // Seals one element in place; false (buffer given back, element marked
    // dropped) when the cipher fails.
    bool sealOutbound(ChaChaContext& cipher, queueOutboundElement& element);
    void releaseOutbound(queueOutboundElement* element);
    using InboundStash = PoolStash<queueInboundElement, kReceiveBatch>;
    // Handles one received datagram; returns the element to queue (from `stash`
    // when it has one), or nullptr when the buffer stays with the caller.
    queueInboundElement* handleDatagram(MessageBuffer* buffer, std::size_t length,
                                        const nativeEndpoint& source, InboundStash* stash);
    // Queues a batch for the workers and the in-order receiver, or, when the
    // pipeline is idle and the batch small, opens and delivers it here with
    // `cipher` (nullptr: always queue).
    void dispatchInbound(peerStruct* peer, std::span<queueInboundElement*> batch,
                         ChaChaContext* cipher);
    void deliverDirect(peerStruct* peer, std::span<queueInboundElement*> batch,
                       ChaChaContext& cipher);
    // Opens one element in place; on failure counts and logs the drop, gives
    // the buffer back and marks the element dropped.
    void openInbound(ChaChaContext& cipher, queueInboundElement& element);
    // Writes the packets the tun adapter holds back; after a batch of deliveries.
    void flushTun();
    void handleChallenge(const std::uint8_t* datagram, std::size_t length);
    void handleOk();
    // The in-order receiver's handling of one opened packet.
    void deliverInbound(peerStruct* peer, queueInboundElement* element);

    // A peer has no sealing counter left: the device closes itself (cause
    // countersSpent) on a task of its own. Any thread; only the first call acts.
    void sealingCountersSpent();

    void logDrop(LogRateLimiter& limiter, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    const DeviceSettings settings_;
    TunnelHost* const host_;
    std::unique_ptr<tunDevice> tun_;
    int mtu_ = kDefaultTunnelMtu;

    std::atomic<bool> isUp_{false};
    std::atomic<bool> isClosed_{false};
    std::atomic<bool> isUdpOnline_{false};
    std::atomic<bool> onlineOnce_{false};
    Signal online_;
    Signal stop_;
    Signal closeDone_;  // closed when Close() has finished
    std::atomic<deviceCloseCause> closeCause_{deviceCloseCause::tunFailed};
    std::atomic<bool> countersSpent_{false};

    // Up/down changes.
    std::mutex stateMutex_;
    std::atomic<bool> changing_{false};
    bool current_ = false;

    // Bind and port (`net`).
    mutable std::shared_mutex netMutex_;
    std::unique_ptr<udpBind> bind_;
    std::uint16_t port_ = 0;
    std::vector<std::thread> receivers_;
    std::mutex bindChangeMutex_;  // serialises bind replacement and closing

    // Parameters.
    std::atomic<std::uint32_t> zantivpnId_{0};
    std::atomic<std::uint8_t> keyIndex_{0};
    mutable std::mutex keyMutex_;
    std::string challengeKey_;

    std::atomic<peerStruct*> peer_{nullptr};
    std::mutex peersMutex_;
    std::vector<std::unique_ptr<peerStruct>> peers_;
    allowedIpsStruct allowedIps_;

    ObjectPool<MessageBuffer> bufferPool_;
    ObjectPool<queueInboundElement> inboundPool_;
    ObjectPool<queueOutboundElement> outboundPool_;
    RingQueue<queueOutboundElement> encryption_;
    RingQueue<queueInboundElement> decryption_;
    std::vector<std::thread> tasks_;
    std::atomic<std::size_t> parkedBuffers_{0};
    std::atomic<std::size_t> parkedOutbound_{0};
    std::atomic<std::size_t> parkedInbound_{0};

    struct Counters {
        std::atomic<std::int64_t> rxBytes{0}, txBytes{0}, TunDataCount{0}, ReceiveCount{0},
            SendCount{0};
        std::atomic<std::int64_t> sendDrop[4] = {};
        std::atomic<std::int64_t> receiveDrop[6] = {};
    } counters_;

    enum LimiterId {
        kTunSize,
        kTunNotOnline,
        kTunHeader,
        kTunVersion,
        kTunNoKey,
        kTunQueueFull,
        kSendFailed,
        kSockShort,
        kSockForeign,
        kSockUnknown,
        kSockNotOnline,
        kSockSmall,
        kSockInner,
        kSockNoPeer,
        kSockQueueFull,
        kNoKey,
        kAuthFailed,
        kEmpty,
        kV4Header,
        kV4Length,
        kV4Source,
        kV6Header,
        kV6Length,
        kV6Source,
        kUnknownVersion,
        kWriteTun,
        kHealthFull,
        kChallengeShort,
        kChallengeSeen,
        kChallengeAck,
        kOkSeen,
        kLimiterCount
    };
    LogRateLimiter limiters_[kLimiterCount];
};

}  // namespace mirel
