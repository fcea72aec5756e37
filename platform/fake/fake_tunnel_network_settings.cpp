/*
 * Each setter forwards to TunnelSettingsValues for validation until establish() succeeds, and is
 * refused after that. establish() needs an address, honours establish_error, then creates the
 * socket pair. It keeps one end as the device and gives the other to the shared state. tunnelFd()
 * hands out duplicates of the device. teardown() closes it and counts the removal, but leaves
 * `established` set.
 */
#include "platform/fake/fake_tunnel_network_settings.h"

#include <fcntl.h>
#include <sys/socket.h>

namespace mirel::platform {

namespace {
constexpr const char* kAlreadyEstablished = "tunnel settings already applied";
}

std::string FakeTunnelNetworkSettings::setTunnelRemoteAddress(std::string_view ipv4) {
    return state_->established ? kAlreadyEstablished : state_->values.setRemoteAddress(ipv4);
}
std::string FakeTunnelNetworkSettings::setMtu(int mtu) {
    return state_->established ? kAlreadyEstablished : state_->values.setMtu(mtu);
}
std::string FakeTunnelNetworkSettings::setIpv4Address(std::string_view address, int prefix_length) {
    return state_->established ? kAlreadyEstablished
                               : state_->values.setAddress(address, prefix_length);
}
std::string FakeTunnelNetworkSettings::addIncludedRoute(std::string_view destination,
                                                        int prefix_length) {
    return state_->established ? kAlreadyEstablished
                               : state_->values.addIncludedRoute(destination, prefix_length);
}

std::string FakeTunnelNetworkSettings::establish() {
    // After a teardown, `established` stays true, so a second establish() is refused too.
    if (state_->established || device_)
        return kAlreadyEstablished;
    if (!state_->values.address)
        return "tunnel address missing";
    if (!state_->establish_error.empty())
        return state_->establish_error;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        return "socketpair failed";
    // device_ and peer_fd take ownership of the two ends.
    device_.reset(pair[0]);
    state_->peer_fd.reset(pair[1]);
    state_->established = true;
    return {};
}

UniqueFd FakeTunnelNetworkSettings::tunnelFd() {
    if (!device_)
        return UniqueFd();
    // A duplicate, so the caller's fd and device_ close independently and both stay close-on-exec.
    return UniqueFd(::fcntl(device_.get(), F_DUPFD_CLOEXEC, 0));
}

std::string FakeTunnelNetworkSettings::interfaceName() const {
    return device_ ? state_->interface_name : std::string();
}

// Also runs from the destructor. Teardowns only counts calls that closed a device.
void FakeTunnelNetworkSettings::teardown() {
    if (!device_)
        return;
    device_.reset();
    ++state_->teardowns;
}

}  // namespace mirel::platform
