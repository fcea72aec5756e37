#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "mirel/base/chan.h"
#include "mirel/base/signal.h"
#include "mirel/base/unique_fd.h"
#include "mirel/netio/tun_offload.h"
#include "mirel/tunnel/bulk_spin.h"
#include "mirel/tunnel/system_calls.h"
#include "mirel/tunnel/tun_device.h"

namespace mirel {

// The Linux tun adapter: wraps an open /dev/net/tun descriptor of an
// IFF_TUN | IFF_NO_PI interface (made and configured elsewhere) and follows its
// link up/down/MTU changes over a NETLINK_ROUTE socket.
//
// The kernel gives no packet-information header (IFF_NO_PI); the 4 bytes in
// front of each packet are still kept for the address-family header, filled on
// read and write, so buffers look the same on every platform.
//
// Offloads: when the descriptor was opened with IFF_VNET_HDR, the adapter asks
// the kernel for checksum, TCP (v4, v6) and UDP segmentation offload, falling
// back step by step to what the kernel accepts. Read then takes super-packets
// of up to 64 KiB and hands them out one tunnel-sized packet per call, as a tun
// without offloads would have; Write joins consecutive TCP segments of one flow
// and Flush writes them as one super-packet. Without a vnet header every read
// and write is one packet. While a bulk stream runs (a super-packet read
// within the last millisecond), a waiting Read that finds the tun empty looks
// again for up to 200 µs before it sleeps: the stream's next super-packet is
// usually that close, and a sleep and wake-up between them slows it.
//
// Sockets it needs (netlink, the MTU ioctl socket) are opened at creation, in
// the creating thread's network namespace, which is the interface's. Logs
// nothing: failures are returned, or queued for the next Read.
class nativeTun final : public tunDevice {
  public:
    // Offload flags (TUNSETOFFLOAD) the adapter may end up with.
    static constexpr unsigned kOffloadChecksum = kTunOffloadChecksum;
    static constexpr unsigned kOffloadTcp4 = kTunOffloadTcp4;
    static constexpr unsigned kOffloadTcp6 = kTunOffloadTcp6;
    static constexpr unsigned kOffloadUdp4 = kTunOffloadUdp4;
    static constexpr unsigned kOffloadUdp6 = kTunOffloadUdp6;

    // Takes ownership of `fd` and makes it non-blocking. With mtu > 0 sets the
    // interface MTU. On failure returns nullptr with `error` set (fd closed).
    // `calls` must outlive the adapter.
    static std::unique_ptr<nativeTun> createTUNFromFile(UniqueFd fd, int mtu,
                                                        std::error_code& error,
                                                        SystemCalls& calls = SystemCalls::real());
    ~nativeTun() override;

    // Closes the descriptor once reads and writes under way have left (a
    // waiting one is woken first); the interface goes with its last descriptor.
    // File() is -1 afterwards.
    std::error_code Close() override;
    Chan<int>& Events() override { return events_; }
    int File() const override;
    std::error_code MTU(int& mtu) override;
    std::error_code Name(std::string& name) override;
    tunIoResult Read(std::span<std::uint8_t> buffer, std::size_t offset, bool wait) override;
    tunIoResult Write(std::span<std::uint8_t> buffer, std::size_t offset) override;
    // Writes the TCP segments Write has joined so far.
    std::error_code Flush() override;
    std::error_code setMTU(int mtu);

    // Whether packets carry a vnet header, and the offloads the kernel accepted.
    bool hasVnetHeader() const { return vnet_; }
    unsigned offloads() const { return offloads_; }

  private:
    nativeTun(UniqueFd fd, SystemCalls& calls);
    void routineRouteListener(int index);
    void enableOffloads();
    // One read of the descriptor into superPacket_; REQUIRES the io lock.
    tunIoResult readSuperPacket(bool wait);
    // One read of the descriptor into `into`, waiting for it (until closed)
    // when `wait`; REQUIRES the io lock.
    tunIoResult readInto(std::span<std::uint8_t> into, bool wait);
    // One write of header and packet; REQUIRES the io lock.
    std::error_code writeWithHeader(const VnetHeader& header, std::span<const std::uint8_t> packet);
    std::error_code flushJoined();

    // Held shared by Read, Write and Name while they use fd_; Close takes it
    // alone to close the descriptor.
    mutable std::shared_mutex ioMutex_;
    SystemCalls& calls_;
    UniqueFd fd_;
    UniqueFd control_;  // AF_INET datagram socket for the MTU ioctls
    UniqueFd netlink_;
    std::string name_;
    Chan<int> events_{10};
    Chan<std::error_code> errors_{5};
    Signal closed_;
    std::thread listener_;

    bool vnet_ = false;
    // The device adds a packet header of a size this code cannot read.
    bool headerRefused_ = false;
    unsigned offloads_ = 0;
    // Read side (the one reader): the last super-packet and the next packet of it.
    std::vector<std::uint8_t> superPacket_;
    std::size_t superLength_ = 0;
    SplitPlan plan_;
    std::size_t nextSegment_ = 0;
    BulkSpin spin_;  // whether a waiting read looks again before it sleeps
    // Write side (the one writer): segments waiting to go as one super-packet.
    std::unique_ptr<TcpCoalescer> joined_;
    std::vector<std::uint8_t> writeScratch_;  // for cutting joined segments apart again
};

}  // namespace mirel
