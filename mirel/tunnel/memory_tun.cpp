/*
 * Keeps the injected packets (inbox_) and the written packets (written_) behind one mutex. One
 * condition variable is notified by inject, Write and Close, and both a blocked Read and
 * waitWritten recheck their own condition on each wake-up. Read takes packets in injection order
 * and behaves like a non-blocking descriptor when it is not asked to wait.
 */
#include "mirel/tunnel/memory_tun.h"

#include <cstring>

namespace mirel {

MemoryTun::MemoryTun(int mtu, std::string name) : mtu_(mtu), name_(std::move(name)) {}

void MemoryTun::inject(std::span<const std::uint8_t> packet) {
    {
        std::lock_guard lock(mutex_);
        inbox_.emplace_back(packet.begin(), packet.end());
    }
    changed_.notify_all();
}

std::vector<std::vector<std::uint8_t>> MemoryTun::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

bool MemoryTun::waitWritten(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return written_.size() >= count; });
}

std::size_t MemoryTun::pending() const {
    std::lock_guard lock(mutex_);
    return inbox_.size();
}

std::error_code MemoryTun::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    events_.close();
    return {};
}

std::error_code MemoryTun::MTU(int& mtu) {
    if (fail_mtu_)
        return std::make_error_code(std::errc::no_such_device);
    mtu = mtu_;
    return {};
}

std::error_code MemoryTun::Name(std::string& name) {
    name = name_;
    return {};
}

tunIoResult MemoryTun::Read(std::span<std::uint8_t> buffer, std::size_t offset, bool wait) {
    std::unique_lock lock(mutex_);
    // Sleeps until a packet arrives or Close runs; without `wait`, an empty inbox gives
    // resource_unavailable_try_again instead.
    if (wait)
        changed_.wait(lock, [&] { return closed_ || !inbox_.empty(); });
    // Close wins over queued packets: once closed, even packets still in the inbox are not handed
    // out.
    if (closed_)
        return {0, std::make_error_code(std::errc::bad_file_descriptor)};
    if (inbox_.empty())
        return {0, std::make_error_code(std::errc::resource_unavailable_try_again)};
    std::vector<std::uint8_t> packet = std::move(inbox_.front());
    inbox_.pop_front();
    // The packet is now owned locally, so the copy runs without the lock and does not hold up
    // inject or Write.
    lock.unlock();
    // For example, a 100-byte buffer with offset 4 leaves room 96, so a 120-byte packet returns n
    // = 96.
    const std::size_t room = buffer.size() - offset;
    const std::size_t n = packet.size() < room ? packet.size() : room;
    if (n > 0)
        std::memcpy(buffer.data() + offset, packet.data(), n);
    return {n, {}};  // truncated to the room, as a real read would be
}

tunIoResult MemoryTun::Write(std::span<std::uint8_t> buffer, std::size_t offset) {
    // The family header is filled before the failure check, so the buffer changes even when the
    // write is refused.
    writeFamilyHeader(buffer, offset);
    if (fail_writes_)
        return {0, std::make_error_code(std::errc::io_error)};
    const auto packet = buffer.subspan(offset);
    // The sink is called outside the mutex, and its packets never reach written_ or waitWritten's
    // count.
    if (sink_) {
        sink_(packet);
    } else {
        std::lock_guard lock(mutex_);
        if (closed_)
            return {0, std::make_error_code(std::errc::bad_file_descriptor)};
        written_.emplace_back(packet.begin(), packet.end());
    }
    changed_.notify_all();
    // The count includes the 4-byte family header in front of the packet, so a 60-byte packet
    // reports 64.
    return {packet.size() + 4, {}};
}

}  // namespace mirel
