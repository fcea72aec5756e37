#pragma once

#include <atomic>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "mirel/base/signal.h"
#include "mirel/base/unique_fd.h"
#include "mirel/netio/endpoint.h"
#include "mirel/tunnel/bulk_spin.h"
#include "mirel/tunnel/system_calls.h"

namespace mirel {

// One slot of a batched receive: the caller fills `buffer`, the bind fills
// `length` and `source`.
struct ReceivedDatagram {
    std::uint8_t* buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t length = 0;
    nativeEndpoint source;
};

// One datagram of a batched send.
struct OutgoingDatagram {
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    std::error_code error;  // set by SendBatch
};

// The device's pair of UDP sockets (IPv4 and IPv6) on one local port.
// Receives run on one task per family; sends come from any task. All methods
// are thread-safe; Close may run while receives wait.
class udpBind {
  public:
    virtual ~udpBind() = default;
    // Wakes and ends every receive, now and later. Sends after Close fail.
    // The sockets themselves are released when the bind is destroyed, after its
    // receive tasks have ended, so no descriptor is reused under a running receive.
    virtual std::error_code Close() = 0;
    // Waits for at least one datagram on the socket of IP version 4 or 6, then
    // takes up to batch.size() in arrival order. Returns the count, or 0 with an
    // error: EAFNOSUPPORT without that socket, ECANCELED after Close.
    virtual std::size_t Receive(int version, std::span<ReceivedDatagram> batch,
                                std::error_code& error) = 0;
    // Sends one datagram. EAFNOSUPPORT when the endpoint's family has no socket.
    virtual std::error_code Send(std::span<const std::uint8_t> data, const nativeEndpoint& to) = 0;
    // Sends datagrams in order to one endpoint; each slot gets its own result.
    virtual void SendBatch(std::span<OutgoingDatagram> batch, const nativeEndpoint& to) = 0;
    // Accepted and ignored: the device never marks its packets.
    virtual std::error_code SetMark(std::uint32_t) { return {}; }
};

// The Linux bind: non-blocking sockets, recvmmsg/sendmmsg, poll with an
// eventfd so Close wakes a waiting receive. Runs of equal-sized datagrams go
// down as one UDP segmentation (GSO) message each; the datagrams on the wire
// are the same. Where the system refuses that, it sends them one by one.
//
// With `receiveOffload`, each socket asks for UDP_GRO: the kernel hands over
// runs of datagrams from one sender as one buffer with their segment size, and
// Receive cuts them apart again into the caller's slots, in order. A socket
// the kernel refuses it for receives datagram by datagram.
//
// While a stream runs (a read of many bytes, or reads close behind each other
// as an upload's acknowledgements come), a receive that finds its socket empty
// looks again for a short while before it sleeps: a wake-up costs the stream
// more than the looking costs a processor (measured on one TCP stream: a
// download 4-15 % faster, an upload 3-6 %).
class nativeBind final : public udpBind {
  public:
    // `calls` must outlive the bind.
    nativeBind(UniqueFd ipv4, UniqueFd ipv6, bool receiveOffload = true,
               SystemCalls& calls = SystemCalls::real());
    ~nativeBind() override;
    std::error_code Close() override;
    std::size_t Receive(int version, std::span<ReceivedDatagram> batch,
                        std::error_code& error) override;
    std::error_code Send(std::span<const std::uint8_t> data, const nativeEndpoint& to) override;
    void SendBatch(std::span<OutgoingDatagram> batch, const nativeEndpoint& to) override;

    bool hasIPv4() const { return static_cast<bool>(ipv4_); }
    bool hasIPv6() const { return static_cast<bool>(ipv6_); }
    // Whether the kernel joins received datagrams on the socket of IP version 4 or 6.
    bool receiveOffload(int version) const { return joined_[version == 6 ? 1 : 0] != nullptr; }

  private:
    // Reads this close behind each other are a stream's, however small.
    static constexpr std::chrono::microseconds kBurstGap{300};
    struct JoinedDatagrams;
    int socketFor(const nativeEndpoint& to) const;
    // Hands out datagrams still waiting in `joined`; returns how many.
    static std::size_t takeJoined(JoinedDatagrams& joined, std::span<ReceivedDatagram> batch);
    std::size_t receiveJoined(int fd, JoinedDatagrams& joined, BulkSpin& spin,
                              std::span<ReceivedDatagram> batch, std::error_code& error);
    // The socket `fd` was empty: looks again (returns) at once while `spin`
    // says so, otherwise sleeps until it is readable or the bind closes.
    void awaitReadable(int fd, BulkSpin& spin);

    SystemCalls& calls_;
    UniqueFd ipv4_;
    UniqueFd ipv6_;
    // Per family (IPv4, IPv6): what the kernel joined and Receive has not yet
    // handed out. Each is used only by that family's one receive task.
    std::unique_ptr<JoinedDatagrams> joined_[2];
    BulkSpin spin_[2]{BulkSpin(kBurstGap), BulkSpin(kBurstGap)};  // likewise, per family
    Signal closed_;
    std::atomic<bool> segmentation_{true};
};

// A non-blocking UDP socket on the wildcard address of "udp4" or "udp6" (IPv6
// only, so both families can share a port), and the port it got.
std::error_code listenNet(const std::string& network, std::uint16_t port, UniqueFd& socket,
                          std::uint16_t& actualPort);

struct createBindResult {
    std::unique_ptr<nativeBind> bind;
    std::uint16_t port = 0;  // the IPv6 port, or the IPv4 port when IPv6 is unavailable
    std::error_code error;
};
// Opens both sockets on `port` (0 = any free port, then IPv6 takes IPv4's).
// A family the system does not support is skipped without error.
createBindResult createBind(std::uint16_t port, bool receiveOffload = true);

}  // namespace mirel
