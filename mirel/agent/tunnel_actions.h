#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "mirel/agent/store_directory.h"
#include "mirel/model/fsm.h"
#include "mirel/model/record_book.h"
#include "mirel/model/tunnel_data_plane.h"
#include "mirel/model/tunnel_info.h"

namespace mirel {

// The outer actions of the tunnel helper's side, on whatever runs a data plane
// (the helper's own object, or an agent built with one): the store directory
// with the loopback port, the tunnel start and stop, and the tunnel parameters
// that arrive over the loopback link.
struct tunnelActionParts {
    recordBook& records;
    tunnelDataPlane& dataPlane;
    fsmMachine& outer;
    // One frame to the desktop program (loopbackLink::sendMessageToMainApp).
    std::function<void(const std::string& payload, std::uint8_t type)> toDesktop;
};

// "OuterAction(SetExtensionStore)" with (open folder, port): closes a running
// device first, then setExtensionStoreDir; a port outside 1-65535 leaves the
// helper without a link (still 200).
std::string setExtensionStoreAction(const tunnelActionParts& parts, const fsmArgs& args,
                                    extensionStoreHost& host);
// "OuterAction(StartVPN)" with (descriptor): a device still running goes
// first; on success "OuterEvent(StartVPNSuccess)" here and to the desktop
// program, else the server goes to the desktop program as a failed one.
std::string startTunnelAction(const tunnelActionParts& parts, const fsmArgs& args);
// "OuterAction(StopVPN)": closes the device, "OuterEvent(StopVPNSuccess)" here
// and to the desktop program.
std::string stopTunnelAction(const tunnelActionParts& parts);

// The tunnel parameters received from the desktop program: every field but
// ExcludeRouteEntries replaces the records' one, and the running device's key
// table follows under the same lock, so it never sees keys of one load and
// parameters of another.
void takeTunnelInfo(recordBook& records, tunnelDataPlane& dataPlane, const tunnelInfo& info);

}  // namespace mirel
