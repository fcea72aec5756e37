#pragma once

#include <array>
#include <string>

#include <linux/capability.h>

namespace mirel::extension {

// The capabilities VelmoraTunnel keeps; it drops every other one at start,
// whether it runs as root or with file capabilities. These are the one list:
//   CAP_NET_ADMIN    effective all the time: the tun device, its address and
//                    MTU, the tunnel's routes and the host route (rtnetlink).
//   CAP_DAC_OVERRIDE permitted only, raised just around a change of
//   CAP_CHOWN        /etc/resolv.conf (a root-owned file in a root-owned
//                    folder; the new file gets the old one's owner) when
//                    systemd-resolved does not serve the helper's namespace;
//                    CAP_DAC_OVERRIDE alone around each access to the
//                    installed state folder (installed_state.h), whose files
//                    belong to the members who ran the helper.
// systemd-resolved needs none of them: it asks polkit, whose rule from
// scripts/install-helper lets the helper's group change per-link DNS.
// Add a capability here only together with the work that needs it.
inline constexpr std::array<int, 1> kHelperCapabilities = {CAP_NET_ADMIN};
inline constexpr std::array<int, 2> kHelperPermittedOnly = {CAP_DAC_OVERRIDE, CAP_CHOWN};

// Drops every capability but kHelperCapabilities and kHelperPermittedOnly from
// the bounding, ambient, inheritable and permitted sets, leaves only
// kHelperCapabilities effective, and sets no_new_privs, so nothing the process
// runs later can regain them. Without CAP_SETPCAP (the file-capability install)
// the bounding set stays as it is: the permitted set already holds no more than
// the file grants. Empty on success, else why.
std::string dropToHelperCapabilities();

// The capabilities of one set in the text of /proc/<pid>/status ("CapEff",
// "CapBnd" and so on) as a bit mask; ~0 when the line is missing.
unsigned long long capabilityMaskOf(const std::string& status, const std::string& set);

}  // namespace mirel::extension
