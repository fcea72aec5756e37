/*
 * Drives a Linux tun descriptor. Creation makes the descriptor non-blocking, reads the interface
 * name, negotiates the vnet header and offloads, opens the MTU and netlink sockets, and then
 * starts the route listener thread. Read, Write, Name and File use the descriptor under a shared
 * lock; Close sets closed_, joins the listener, and takes the lock exclusively before it closes
 * the descriptor. With a vnet header, Read hands out one segment of a stored super-packet per
 * call, and Write collects TCP segments in joined_ until Flush or a packet that cannot be
 * appended. Errors from the listener are queued in errors_ and returned by later Reads.
 */
#include "mirel/tunnel/native_tun.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "mirel/base/cpu_pause.h"
#include "mirel/base/logger.h"
#include "mirel/base/spawn.h"

namespace mirel {
namespace {

// Reads errno at once, so it must be called before anything else that could change errno.
std::error_code lastError() {
    return {errno, std::system_category()};
}

// The largest super-packet payload; superPacket_ holds this many bytes plus the vnet header in
// front of them.
constexpr std::size_t kMaxSuperPacket = 65535;
// Only a super-packet is larger than any one packet: a read of one is a bulk stream.
constexpr std::size_t kBulkRead = VnetHeader::kSize + 2048;

}  // namespace

nativeTun::nativeTun(UniqueFd fd, SystemCalls& calls) : calls_(calls), fd_(std::move(fd)) {}

std::unique_ptr<nativeTun> nativeTun::createTUNFromFile(UniqueFd fd, int mtu,
                                                        std::error_code& error,
                                                        SystemCalls& calls) {
    // O_NONBLOCK makes an idle read return EAGAIN, so readInto can poll both the tun and closed_
    // rather than block through a Close.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        error = lastError();
        return nullptr;
    }
    // The constructor is private, hence the plain new. Any early return below destroys the object,
    // and its destructor's Close closes the descriptor.
    std::unique_ptr<nativeTun> tun(new nativeTun(std::move(fd), calls));
    std::string name;
    // Name also caches name_, which MTU and setMTU copy into their ifreq, so it has to run before
    // them.
    if ((error = tun->Name(name)))
        return nullptr;
    tun->enableOffloads();
    // A device header of any size other than VnetHeader::kSize would shift every packet, so
    // creation fails with not_supported.
    if (tun->headerRefused_) {
        error = std::make_error_code(std::errc::not_supported);
        return nullptr;
    }
    // The listener matches RTM_NEWLINK messages against this index.
    const unsigned index = if_nametoindex(name.c_str());
    if (index == 0) {
        error = lastError();
        return nullptr;
    }
    tun->control_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!tun->control_) {
        error = lastError();
        return nullptr;
    }
    tun->netlink_.reset(
        ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // RTMGRP_LINK subscribes the socket to link notifications, the only messages the listener
    // uses.
    local.nl_groups = RTMGRP_LINK;
    if (!tun->netlink_ ||
        ::bind(tun->netlink_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        error = lastError();
        return nullptr;
    }
    // The listener keeps this raw pointer; Close, which the destructor also runs, joins the thread
    // before the object goes away.
    nativeTun* raw = tun.get();
    tun->listener_ = spawn("routeListener",
                           [raw, index] { raw->routineRouteListener(static_cast<int>(index)); });
    if (mtu > 0) {
        if ((error = tun->setMTU(mtu))) {
            tun->Close();
            return nullptr;
        }
    }
    return tun;
}

void nativeTun::enableOffloads() {
    ifreq request{};
    // The header exists only on a descriptor opened with IFF_VNET_HDR; otherwise vnet_ stays false
    // and each read and write carries one plain packet.
    if (calls_.ioctl(fd_.get(), TUNGETIFF, &request).rc != 0 || !(request.ifr_flags & IFF_VNET_HDR))
        return;
    vnet_ = true;
    int headerSize = static_cast<int>(VnetHeader::kSize);
    if (calls_.ioctl(fd_.get(), TUNSETVNETHDRSZ, &headerSize).rc != 0) {
        // The device still puts its own header before every packet: go on
        // only when that is the size every read and write here assumes.
        int kernelSize = 0;
        if (calls_.ioctl(fd_.get(), TUNGETVNETHDRSZ, &kernelSize).rc != 0 ||
            kernelSize != static_cast<int>(VnetHeader::kSize)) {
            logMessagef(LogError, "Tun: the device's packet header cannot be set to %d bytes",
                        headerSize);
            headerRefused_ = true;
            return;
        }
    }
    // The callback reports whether the kernel accepted one TUNSETOFFLOAD flag set; offloads_ keeps
    // the set that was finally chosen.
    offloads_ = chooseTunOffloads([this](unsigned flags) {
        return calls_
                   .ioctl(fd_.get(), TUNSETOFFLOAD, reinterpret_cast<void*>(std::uintptr_t{flags}))
                   .rc == 0;
    });
    // Even without offloads every packet still carries the header.
    superPacket_.resize(VnetHeader::kSize + kMaxSuperPacket);
    // Joining happens only when TCPv4 segmentation was accepted; otherwise joined_ stays null and
    // Write sends each packet with an empty header.
    if (offloads_ & kOffloadTcp4)
        joined_ = std::make_unique<TcpCoalescer>();
}

nativeTun::~nativeTun() {
    Close();
}

std::error_code nativeTun::Close() {
    closed_.close();  // wakes a waiting Read or Write
    // The listener leaves its loop once closed_ is set, so this join returns.
    if (listener_.joinable())
        listener_.join();
    // This runs after the join, so the listener can no longer push into a closed channel.
    events_.close();
    // Reads and writes under way hold the descriptor shared; once they have
    // seen the close and left, nobody can use a number the system reuses.
    std::unique_lock io(ioMutex_);
    // release() empties fd_, so a second Close (such as the destructor's after an explicit one)
    // skips this step; EINTR is not reported as an error.
    if (fd_ && ::close(fd_.release()) != 0 && errno != EINTR)
        return lastError();
    return {};
}

int nativeTun::File() const {
    // The shared lock keeps this read of fd_ from racing with Close releasing it.
    std::shared_lock io(ioMutex_);
    return fd_.get();
}

std::error_code nativeTun::Name(std::string& name) {
    std::shared_lock io(ioMutex_);
    if (!fd_)
        return std::make_error_code(std::errc::bad_file_descriptor);
    ifreq request{};
    if (const SysCallResult got = calls_.ioctl(fd_.get(), TUNGETIFF, &request); got.rc != 0)
        return {got.error, std::system_category()};
    // The kernel may fill all IFNAMSIZ bytes without a terminator, so strnlen bounds the copy.
    name_.assign(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ));
    name = name_;
    return {};
}

std::error_code nativeTun::MTU(int& mtu) {
    // On failure the caller sees 0, not its old value.
    mtu = 0;
    ifreq request{};
    // Copying at most IFNAMSIZ - 1 bytes leaves the zeroed last byte as the terminator.
    std::strncpy(request.ifr_name, name_.c_str(), IFNAMSIZ - 1);
    if (calls_.ioctl(control_.get(), SIOCGIFMTU, &request).rc != 0)
        return std::make_error_code(std::errc::no_such_device);
    mtu = request.ifr_mtu;
    return {};
}

std::error_code nativeTun::setMTU(int mtu) {
    ifreq request{};
    std::strncpy(request.ifr_name, name_.c_str(), IFNAMSIZ - 1);
    request.ifr_mtu = mtu;
    if (const SysCallResult set = calls_.ioctl(control_.get(), SIOCSIFMTU, &request); set.rc != 0)
        return {set.error, std::system_category()};
    return {};
}

tunIoResult nativeTun::Read(std::span<std::uint8_t> buffer, std::size_t offset, bool wait) {
    // Listener errors come first, one per call, ahead of any packet.
    if (auto queued = errors_.try_pop())
        return {0, *queued};
    std::shared_lock io(ioMutex_);
    if (vnet_) {
        // A new super-packet is read only after every segment of the previous one has been handed
        // out.
        if (nextSegment_ >= plan_.count) {
            const tunIoResult read = readSuperPacket(wait);
            // An error or an empty payload is returned unchanged; the plan stays spent, so the
            // next call reads again.
            if (read.error || read.size == 0)
                return read;
            const std::span<const std::uint8_t> packet(superPacket_.data() + VnetHeader::kSize,
                                                       read.size);
            // Later calls cut further segments from the same buffer, so the payload length is kept
            // here.
            superLength_ = read.size;
            plan_ = planSplit(VnetHeader::parse(std::span<const std::uint8_t, VnetHeader::kSize>(
                                  superPacket_.data(), VnetHeader::kSize)),
                              packet);
            nextSegment_ = 0;
            if (plan_.outcome == SplitOutcome::Malformed)
                return {0, {}};  // the reader drops it as an empty packet
        }
        const std::span<const std::uint8_t> packet(superPacket_.data() + VnetHeader::kSize,
                                                   superLength_);
        std::size_t size = writeSegment(plan_, packet, nextSegment_, buffer.subspan(offset));
        if (size == 0)  // too big for the buffer: the reader drops it by its size
            size = segmentLength(plan_, superLength_, nextSegment_);
        // The index advances even for a segment dropped by size, so an oversize segment is never
        // offered twice.
        ++nextSegment_;
        writeFamilyHeader(buffer, offset);
        return {size, {}};
    }
    // Without a vnet header, one read is one packet placed at the offset, and the family header is
    // written only when bytes arrived.
    const tunIoResult read = readInto(buffer.subspan(offset), wait);
    if (!read.error && read.size > 0)
        writeFamilyHeader(buffer, offset);
    return read;
}

tunIoResult nativeTun::readSuperPacket(bool wait) {
    // Only the payload size is reported: a read of kSize + 1500 bytes gives 1500, and a read of
    // the header alone gives 0.
    tunIoResult read = readInto(superPacket_, wait);
    if (!read.error)
        read.size = read.size > VnetHeader::kSize ? read.size - VnetHeader::kSize : 0;
    return read;
}

tunIoResult nativeTun::readInto(std::span<std::uint8_t> into, bool wait) {
    for (;;) {
        if (closed_.closed())
            return {0, std::make_error_code(std::errc::bad_file_descriptor)};
        const ssize_t n = ::read(fd_.get(), into.data(), into.size());
        if (n >= 0) {
            // BulkSpin is told whether this read was bulk and when it happened, which decides
            // whether a later empty read spins.
            spin_.read(static_cast<std::size_t>(n) > kBulkRead, BulkSpin::Clock::now());
            return {static_cast<std::size_t>(n), {}};
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return {0, lastError()};
        if (!wait)
            return {0, std::make_error_code(std::errc::resource_unavailable_try_again)};
        // While a bulk stream is recent, the read spins with a CPU pause instead of entering poll.
        if (spin_.retry(BulkSpin::Clock::now())) {
            cpuPause();
            continue;  // past the close check again
        }
        spin_.sleeping();
        // The poll wakes on data or on Close. When closed_ has no descriptor, it polls only the
        // tun for at most 200 ms, and the loop's close check notices the close.
        pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {closed_.fd(), POLLIN, 0}};
        ::poll(fds, closed_.fd() >= 0 ? 2 : 1, closed_.fd() >= 0 ? -1 : 200);
    }
}

tunIoResult nativeTun::Write(std::span<std::uint8_t> buffer, std::size_t offset) {
    // The family header is filled before the lock is taken; every size returned below adds its 4
    // bytes.
    writeFamilyHeader(buffer, offset);
    const std::span<const std::uint8_t> packet = buffer.subspan(offset);
    std::shared_lock io(ioMutex_);
    if (vnet_) {
        std::error_code error;
        if (joined_) {
            // An appended packet is held in joined_ and not yet written; it reaches the kernel
            // only through a later flush.
            if (joined_->add(packet) == CoalesceOutcome::Appended)
                return {packet.size() + 4, {}};
            // The pending segments go out first. flushJoined can drop joined_ when it falls back
            // to single writes, hence the null check before starting a new join.
            if (!joined_->empty()) {
                error = flushJoined();
                if (joined_ && joined_->add(packet) == CoalesceOutcome::Appended)
                    return {packet.size() + 4, error};
            }
        }
        // Anything not joined is written alone under a default header; an error from an earlier
        // flush stays unless this write fails as well.
        if (auto failed = writeWithHeader(VnetHeader{}, packet))
            error = failed;
        return {error ? 0 : packet.size() + 4, error};
    }
    for (;;) {
        if (closed_.closed())
            return {0, std::make_error_code(std::errc::bad_file_descriptor)};
        const ssize_t n = ::write(fd_.get(), packet.data(), packet.size());
        // One write sends one packet; the reported size adds the 4-byte family header.
        if (n >= 0)
            return {static_cast<std::size_t>(n) + 4, {}};
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return {0, lastError()};
        // Waits until the tun can take data or Close runs, for at most 200 ms, then rechecks close
        // at the loop's top.
        pollfd fds[2] = {{fd_.get(), POLLOUT, 0}, {closed_.fd(), POLLIN, 0}};
        ::poll(fds, closed_.fd() >= 0 ? 2 : 1, 200);
    }
}

std::error_code nativeTun::Flush() {
    std::shared_lock io(ioMutex_);
    // Without a coalescer or pending segments, there is nothing to write.
    if (!joined_ || joined_->empty())
        return {};
    return flushJoined();
}

std::error_code nativeTun::flushJoined() {
    VnetHeader header;
    // finish() fills `header` with the segmentation details of the joined packet.
    const std::span<const std::uint8_t> packet = joined_->finish(header);
    std::error_code error = writeWithHeader(header, packet);
    // Only invalid_argument on a segmented packet triggers the one-by-one fallback; any other
    // result is returned as it is.
    if (error != std::errc::invalid_argument || header.gsoType == VnetHeader::kGsoNone)
        return error;
    // The kernel takes no super-packets from us: these go one by one, and from
    // now on nothing is joined.
    const SplitPlan plan = planSplit(header, packet);
    std::vector<std::uint8_t>& scratch = writeScratch_;
    scratch.resize(kMaxSuperPacket);  // once; the buffer stays
    error.clear();
    // Every segment is tried, and the last failure is the one reported.
    for (std::size_t i = 0; i < plan.count; ++i) {
        const std::size_t size = writeSegment(plan, packet, i, scratch);
        if (auto failed = writeWithHeader(VnetHeader{}, std::span(scratch.data(), size)))
            error = failed;
    }
    joined_.reset();
    return error;
}

std::error_code nativeTun::writeWithHeader(const VnetHeader& header,
                                           std::span<const std::uint8_t> packet) {
    // The header goes into a stack buffer so writev can send it with the packet in one call
    // without copying the packet.
    std::uint8_t bytes[VnetHeader::kSize];
    header.serialize(bytes);
    iovec parts[2] = {{bytes, sizeof bytes},
                      {const_cast<std::uint8_t*>(packet.data()), packet.size()}};
    for (;;) {
        if (closed_.closed())
            return std::make_error_code(std::errc::bad_file_descriptor);
        if (::writev(fd_.get(), parts, 2) >= 0)
            return {};
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return lastError();
        pollfd fds[2] = {{fd_.get(), POLLOUT, 0}, {closed_.fd(), POLLIN, 0}};
        ::poll(fds, closed_.fd() >= 0 ? 2 : 1, 200);
    }
}

void nativeTun::routineRouteListener(int index) {
    // The alignment lets the buffer be read as a sequence of nlmsghdr structures.
    alignas(nlmsghdr) std::uint8_t buffer[8192];
    // Starting from down and MTU 0, the first matching message for an up interface sends Up, and
    // its first MTU sends MtuChanged.
    bool lastUp = false;
    int lastMtu = 0;
    for (;;) {
        pollfd fds[2] = {{netlink_.get(), POLLIN, 0}, {closed_.fd(), POLLIN, 0}};
        ::poll(fds, closed_.fd() >= 0 ? 2 : 1, closed_.fd() >= 0 ? -1 : 200);
        // The close check comes before recv, so Close's join is not held up by netlink traffic.
        if (closed_.closed())
            break;
        const ssize_t n = ::recv(netlink_.get(), buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            if (errno == ENOBUFS)
                continue;  // events were lost; later ones still come
            // Any other error is queued for Read (dropped if the queue is full), and the listener
            // stops, so no further events arrive.
            errors_.try_push(lastError());
            break;
        }
        // NLMSG_NEXT shrinks `length` as it steps through the messages in one receive.
        int length = static_cast<int>(n);
        // The kernel's NLMSG_OK compares its unsigned length with the signed count.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
#pragma GCC diagnostic pop
            if (header->nlmsg_type != RTM_NEWLINK)
                continue;
            // A message too short to hold an ifinfomsg is skipped before its body is read.
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
                continue;
            const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
            if (info->ifi_index != index)
                continue;
            const bool up = (info->ifi_flags & IFF_UP) != 0;
            // Starting from the last MTU, a message without IFLA_MTU does not count as a change.
            int mtu = lastMtu;
            int attrLength = static_cast<int>(IFLA_PAYLOAD(header));
            for (auto* attr = IFLA_RTA(info); RTA_OK(attr, attrLength);
                 attr = RTA_NEXT(attr, attrLength)) {
                // The payload size is checked before 4 bytes are copied from the attribute.
                if (attr->rta_type == IFLA_MTU && RTA_PAYLOAD(attr) >= sizeof(std::uint32_t))
                    std::memcpy(&mtu, RTA_DATA(attr), sizeof mtu);
            }
            // Nobody has to read the events: a full queue drops them instead of
            // stalling the listener.
            if (up != lastUp)
                events_.try_push(up ? eventInterfaceUp : eventInterfaceDown);
            if (mtu != lastMtu)
                events_.try_push(eventMtuChanged);
            // Each event fires only on a change: repeated messages with the same flags and MTU
            // send nothing.
            lastUp = up;
            lastMtu = mtu;
        }
    }
}

}  // namespace mirel
