#pragma once

// A tunnel helper's agent (with a recording loopback link) and the real data
// plane on it, whose tun adapter is a MemoryTun that remembers being closed and
// closes the descriptor handed to the start with it.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include <nlohmann/json.hpp>

#include "mirel/model/api_response.h"
#include "mirel/model/ipc_frame.h"
#include "mirel/tunnel/counter_reservation.h"
#include "mirel/tunnel/memory_tun.h"
#include "mirel/tunnel/wg_tunnel.h"
#include "tests/agent/agent_fakes.h"
#include "tests/agent/test_helpers.h"
#include "tests/support/descriptors.h"
#include "tests/tunnel/tunnel_fixture.h"
#include "tools/access_server_sim/access_server_sim.h"

namespace mirel::test {

using namespace std::chrono_literals;

// A MemoryTun that owns the start's descriptor and records Close.
class TrackedTun final : public tunDevice {
  public:
    TrackedTun(UniqueFd fd, std::atomic<bool>& closed) : fd_(std::move(fd)), closed_(closed) {}
    std::error_code Close() override {
        closed_ = true;
        fd_.reset();
        return memory.Close();
    }
    Chan<int>& Events() override { return memory.Events(); }
    int File() const override { return fd_.get(); }
    std::error_code MTU(int& mtu) override { return memory.MTU(mtu); }
    std::error_code Name(std::string& name) override { return memory.Name(name); }
    tunIoResult Read(std::span<std::uint8_t> buffer, std::size_t offset, bool wait) override {
        if (failReads)
            return {0, std::make_error_code(std::errc::io_error)};
        return memory.Read(buffer, offset, wait);
    }
    tunIoResult Write(std::span<std::uint8_t> buffer, std::size_t offset) override {
        return memory.Write(buffer, offset);
    }

    MemoryTun memory;
    // Every later read fails, as a tun device whose interface went away.
    std::atomic<bool> failReads{false};

  private:
    UniqueFd fd_;
    std::atomic<bool>& closed_;
};

// A pipe's read end: a descriptor the start can make non-blocking.
inline int openPipeFd() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    ::close(fds[1]);
    return fds[0];
}

// Complete tunnel parameters for the simulator on 127.0.0.1:`port`.
inline tunnelInfo startParameters(std::uint16_t port) {
    tunnelInfo info = testTunnelInfo();
    info.ServerIp = "127.0.0.1";
    info.ServerPort = std::to_string(port);
    info.RouteEntries = std::vector<std::string>{"10.0.0.0/8"};
    info.TunnelIp = "10.0.0.2/32";
    info.TunnelPort = "0";
    return info;
}

inline tunnelStartSettings fastStart() {
    tunnelStartSettings s;
    s.settleDelay = 20ms;
    s.parametersWait = 100ms;
    s.onlineWait = 2000ms;
    s.device.onlineInterval = 200ms;
    s.device.workers = 2;
    s.health.inBandInterval = 60ms;
    s.health.inBandWindow = 600ms;
    s.health.inBandReplyLimit = 1000ms;
    s.health.outBandCount = 2;
    s.health.outBandInterval = 0.1;
    s.health.outBandWait = 0.2;
    return s;
}

// The helper's agent, built with the real data plane (reachable as `plane`)
// and a loopback link that records the frames sent to the desktop program.
// Without a store directory the counter floor lives in a directory of its own.
struct HelperPlane {
    explicit HelperPlane(tunnelStartSettings settings = fastStart(), bool memoryTun = true) {
        if (!settings.device.counters)
            settings.device.counters =
                std::make_shared<counterReservation>(floorDir.path() + "/nonce-floor");
        if (memoryTun) {
            settings.makeAdapter = [this](UniqueFd fd, std::error_code&) {
                ++adapters;
                auto tun = std::make_unique<TrackedTun>(std::move(fd), tunClosed);
                memory = &tun->memory;
                tracked = tun.get();
                return tun;
            };
        }
        agentComponents parts;
        parts.loopback = [this](mirelAgent&) {
            auto fake = std::make_unique<testing::FakeLoopback>();
            loopback = fake.get();
            return fake;
        };
        parts.dataPlane = [this, settings](mirelAgent& agent) {
            auto made = makeTunnelDataPlane(agent.planeHost(), settings);
            plane = made.get();
            return made;
        };
        helper = std::make_unique<mirelAgent>(std::move(parts));
    }

    mirelAgent& agent() { return *helper; }
    void setParameters(const tunnelInfo& info) {
        agent().records().updateTunInfo([&](tunnelInfo& current) { current = info; });
    }
    // The quality records sent to the desktop program so far.
    std::vector<tunnelStatistic> records() const {
        std::vector<tunnelStatistic> found;
        for (const auto& [type, payload] : loopback->frames())
            if (type == ipcTypeTunnelStatistic)
                if (auto record = tunnelStatistic::fromJson(payload))
                    found.push_back(*record);
        return found;
    }

    std::atomic<bool> tunClosed{false};
    std::atomic<int> adapters{0};
    MemoryTun* memory = nullptr;
    TrackedTun* tracked = nullptr;
    testing::FakeLoopback* loopback = nullptr;
    tunnelDataPlane* plane = nullptr;
    testing::TempDir floorDir;
    std::unique_ptr<mirelAgent> helper;  // last: goes first, with the plane
};

}  // namespace mirel::test
