#pragma once

#include <array>
#include <string>

#include <linux/capability.h>

namespace mirel::extension {

// The capabilities VelmoraTunnel keeps; it drops every other one at start,
// whether it runs as root or with file capabilities. This is the one list:
//   CAP_NET_ADMIN  the tun device, its address and MTU, the tunnel's routes and
//                  the host route (rtnetlink), and DNS settings through
//                  systemd-resolved. Writing /etc/resolv.conf needs no
//                  capability: the helper runs as root there, and root owns it.
// Add a capability here only together with the work that needs it.
inline constexpr std::array<int, 1> kHelperCapabilities = {CAP_NET_ADMIN};

// Drops every capability but kHelperCapabilities from the bounding, ambient,
// inheritable, permitted and effective sets and sets no_new_privs, so nothing
// the process runs later can regain them. Without CAP_SETPCAP (the file-
// capability install) the bounding set stays as it is: the permitted set
// already holds no more than the file grants. Empty on success, else why.
std::string dropToHelperCapabilities();

// The capabilities of one set in the text of /proc/<pid>/status ("CapEff",
// "CapBnd" and so on) as a bit mask; ~0 when the line is missing.
unsigned long long capabilityMaskOf(const std::string& status, const std::string& set);

}  // namespace mirel::extension
