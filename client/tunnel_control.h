#pragma once

#include <chrono>

#include "platform/dns/dns_backend.h"
#include "platform/tunnel/helper_activation.h"
#include "platform/tunnel/tunnel_configuration_store.h"
#include "platform/tunnel/tunnel_connection.h"

namespace mirel::client {

// The layers the main window connects through, in place of the system's VPN
// preferences, VPN connection, system-extension request and network tools.
// Owned by the program (or a test); they outlive every main window.
struct TunnelControl {
    platform::TunnelConfigurationStore& store;
    platform::TunnelConnection& connection;
    platform::HelperActivator& activator;
    platform::DnsBackend& dns;
    // Between a login-again reply and the next attempt.
    std::chrono::milliseconds reLoginInterval{3000};
};

}  // namespace mirel::client
