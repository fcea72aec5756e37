/*
 * Reduces the process's Linux capabilities to the helper's two lists, and reads capability masks
 * from /proc status text. dropToHelperCapabilities reads the current sets with capget, drops
 * unlisted capabilities from the bounding set when CAP_SETPCAP is effective, clears the ambient
 * set, then capsets a set built only from bits already permitted, and ends with no_new_privs. The
 * bounding-set drop comes before capset, which takes CAP_SETPCAP away.
 */
#include "extension/helper_privileges.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace mirel::extension {
namespace {

// True for a capability in either list; the bounding-set loop skips these.
bool kept(int capability) {
    return std::find(kHelperCapabilities.begin(), kHelperCapabilities.end(), capability) !=
               kHelperCapabilities.end() ||
           std::find(kHelperPermittedOnly.begin(), kHelperPermittedOnly.end(), capability) !=
               kHelperPermittedOnly.end();
}

std::string failure(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::string dropToHelperCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return failure("cannot read the capabilities");
    const bool maySetBounding =
        (data[CAP_TO_INDEX(CAP_SETPCAP)].effective & CAP_TO_MASK(CAP_SETPCAP)) != 0;

    if (maySetBounding) {
        // Capabilities the kernel does not know end the loop with EINVAL.
        for (int capability = 0; capability < 64; ++capability) {
            if (kept(capability))
                continue;
            if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
                if (errno == EINVAL)
                    break;
                return failure("cannot drop a capability from the bounding set");
            }
        }
    }
    // EINVAL is accepted, as a kernel without ambient capabilities refuses the request.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return failure("cannot clear the ambient capabilities");

    // Starts zeroed, so the inheritable set ends empty and a listed capability the process lacks
    // is never gained.
    __user_cap_data_struct wanted[_LINUX_CAPABILITY_U32S_3] = {};
    for (int capability : kHelperCapabilities) {
        const auto index = CAP_TO_INDEX(capability);
        const auto mask = CAP_TO_MASK(capability);
        wanted[index].permitted = data[index].permitted & mask;
        wanted[index].effective = data[index].permitted & mask;
    }
    for (int capability : kHelperPermittedOnly) {
        const auto index = CAP_TO_INDEX(capability);
        wanted[index].permitted |= data[index].permitted & CAP_TO_MASK(capability);
    }
    if (::syscall(SYS_capset, &header, wanted) != 0)
        return failure("cannot drop capabilities");
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return failure("cannot set no_new_privs");
    return {};
}

unsigned long long capabilityMaskOf(const std::string& status, const std::string& set) {
    const std::string key = "\n" + set + ":";
    // The "\n" prefix lets a first line match and shifts every position by one. Example:
    // "CapEff:\t3f\n" finds "\nCapEff:" at 0, so text points at offset 0+8-1=7, the tab, which
    // strtoull skips before reading hex.
    const auto at = ("\n" + status).find(key);
    if (at == std::string::npos)
        return ~0ull;
    const char* text = status.c_str() + at + key.size() - 1;
    return std::strtoull(text, nullptr, 16);
}

}  // namespace mirel::extension
