#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mirel/tunnel/tun_device.h"

namespace mirel {

// A tunDevice in memory: packets injected by the owner are what the device
// reads, and packets the device writes go to a sink or a list. Used by tests,
// benchmarks, the fuzz target and the access-server simulator's tun-less mode.
// Thread-safe.
class MemoryTun final : public tunDevice {
  public:
    explicit MemoryTun(int mtu = 1340, std::string name = "memtun0");

    // A packet for the device to read.
    void inject(std::span<const std::uint8_t> packet);
    // Packets the device wrote, in order (when no sink is set).
    std::vector<std::vector<std::uint8_t>> written() const;
    // Waits until at least `count` packets were written; false on time-out.
    bool waitWritten(std::size_t count, std::chrono::milliseconds timeout) const;
    // Receives every written packet instead of the list. Set before use.
    void setSink(std::function<void(std::span<const std::uint8_t>)> sink) {
        sink_ = std::move(sink);
    }
    void failWrites(bool fail) { fail_writes_ = fail; }
    void failMtu(bool fail) { fail_mtu_ = fail; }
    std::size_t pending() const;

    std::error_code Close() override;
    Chan<int>& Events() override { return events_; }
    int File() const override { return -1; }
    std::error_code MTU(int& mtu) override;
    std::error_code Name(std::string& name) override;
    tunIoResult Read(std::span<std::uint8_t> buffer, std::size_t offset, bool wait) override;
    tunIoResult Write(std::span<std::uint8_t> buffer, std::size_t offset) override;

  private:
    const int mtu_;
    const std::string name_;
    Chan<int> events_{10};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<std::vector<std::uint8_t>> inbox_;
    std::vector<std::vector<std::uint8_t>> written_;
    std::function<void(std::span<const std::uint8_t>)> sink_;
    std::atomic<bool> fail_writes_{false};
    std::atomic<bool> fail_mtu_{false};
    bool closed_ = false;
};

}  // namespace mirel
