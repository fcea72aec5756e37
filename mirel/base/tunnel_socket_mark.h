#pragma once

#include <cstdint>

namespace mirel {

// The firewall mark (SO_MARK) on the tunnel's own UDP sockets. The helper sends
// packets with this mark through a routing table of their own, which knows only
// the way to the access server outside the tunnel (or that there is none), so
// the tunnel's own datagrams never enter the tunnel, whatever routes it carries.
inline constexpr std::uint32_t kTunnelSocketMark = 0x564c5401;

}  // namespace mirel
