#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>

#include "mirel/base/chan.h"
#include "mirel/base/signal.h"
#include "mirel/base/unique_fd.h"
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
// Sockets it needs (netlink, the MTU ioctl socket) are opened at creation, in
// the creating thread's network namespace, which is the interface's. Logs
// nothing: failures are returned, or queued for the next Read.
class nativeTun final : public tunDevice {
  public:
    // Takes ownership of `fd` and makes it non-blocking. With mtu > 0 sets the
    // interface MTU. On failure returns nullptr with `error` set (fd closed).
    static std::unique_ptr<nativeTun> createTUNFromFile(UniqueFd fd, int mtu,
                                                        std::error_code& error);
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
    std::error_code setMTU(int mtu);

  private:
    explicit nativeTun(UniqueFd fd);
    void routineRouteListener(int index);

    // Held shared by Read, Write and Name while they use fd_; Close takes it
    // alone to close the descriptor.
    mutable std::shared_mutex ioMutex_;
    UniqueFd fd_;
    UniqueFd control_;  // AF_INET datagram socket for the MTU ioctls
    UniqueFd netlink_;
    std::string name_;
    Chan<int> events_{10};
    Chan<std::error_code> errors_{5};
    Signal closed_;
    std::thread listener_;
};

}  // namespace mirel
