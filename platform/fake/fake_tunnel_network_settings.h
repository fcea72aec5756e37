#pragma once

#include <memory>
#include <string>

#include "mirel/base/unique_fd.h"
#include "platform/tunnel/tunnel_network_settings.h"
#include "platform/tunnel/tunnel_settings_values.h"

namespace mirel::platform {

// A TunnelNetworkSettings for tests that touches no system state.
//
// It validates like the real one and records what it was told in a shared
// State that outlives the object, so a test can hand the object to the code
// under test and look afterwards. The "device" is one end of a non-blocking
// datagram socket pair: each write of the code under test is one packet at
// peer_fd, and each packet written to peer_fd is one read.
class FakeTunnelNetworkSettings final : public TunnelNetworkSettings {
  public:
    struct State {
        TunnelSettingsValues values;
        bool established = false;
        int teardowns = 0;            // teardown() calls that removed something
        std::string establish_error;  // set before establish() to make it fail
        std::string interface_name = "faketun0";
        UniqueFd peer_fd;  // the test's end of the device, after establish()
    };

    explicit FakeTunnelNetworkSettings(std::shared_ptr<State> state = std::make_shared<State>())
        : state_(std::move(state)) {}
    ~FakeTunnelNetworkSettings() override { teardown(); }

    const std::shared_ptr<State>& state() const { return state_; }

    std::string setTunnelRemoteAddress(std::string_view ipv4) override;
    std::string setMtu(int mtu) override;
    std::string setIpv4Address(std::string_view address, int prefix_length) override;
    std::string addIncludedRoute(std::string_view destination, int prefix_length) override;
    std::string establish() override;
    UniqueFd tunnelFd() override;
    std::string interfaceName() const override;
    void teardown() override;

  private:
    std::shared_ptr<State> state_;
    UniqueFd device_;
};

}  // namespace mirel::platform
