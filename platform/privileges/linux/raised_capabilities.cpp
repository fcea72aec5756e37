/*
 * Raises chosen capabilities in the calling thread's effective set for the object's lifetime. The
 * constructor reads the thread's sets with the raw capget call and raises only the requested
 * capabilities that are permitted but not yet effective. It records exactly those bits in raised_.
 * The destructor reads the sets again and clears only those bits, so a capability that was
 * effective before stays effective. Both ends treat the two 32-bit data words of the version-3
 * layout as one 64-bit mask.
 */
#include "platform/privileges/linux/raised_capabilities.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mirel::platform {

namespace {

// The thread's own sets (the raw call: glibc has no wrapper, and libcap's
// process-wide view is not what a per-thread raise needs).
bool readSets(__user_cap_header_struct& header, __user_cap_data_struct* data) {
    // A pid of 0 in the header names the calling thread. Version 3 fills two data words, which is
    // why callers pass arrays of _LINUX_CAPABILITY_U32S_3.
    header = {_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

unsigned long long combined(const __user_cap_data_struct* data,
                            unsigned int __user_cap_data_struct::*set) {
    // The second word holds capabilities 32 to 63. Example: bit 1 of data[1] becomes bit 33 of the
    // result.
    return data[0].*set | (static_cast<unsigned long long>(data[1].*set) << 32);
}

void setEffective(__user_cap_data_struct* data, unsigned long long effective) {
    data[0].effective = static_cast<unsigned int>(effective);
    data[1].effective = static_cast<unsigned int>(effective >> 32);
}

}  // namespace

RaisedCapabilities::RaisedCapabilities(std::initializer_list<int> capabilities) {
    __user_cap_header_struct header{};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (!readSets(header, data))
        return;
    const auto permitted = combined(data, &__user_cap_data_struct::permitted);
    const auto effective = combined(data, &__user_cap_data_struct::effective);
    unsigned long long wanted = 0;
    for (const int capability : capabilities)
        if (capability >= 0 && capability < 64)
            wanted |= 1ull << capability;
    // Example: CAP_NET_ADMIN (12) is asked for, permitted and not effective, so raise is 1 << 12.
    // Numbers outside 0 to 63 were skipped above.
    const unsigned long long raise = wanted & permitted & ~effective;
    if (raise == 0)
        return;
    setEffective(data, effective | raise);
    // On a failed capset raised_ stays 0, and the destructor then does nothing.
    if (::syscall(SYS_capset, &header, data) == 0)
        raised_ = raise;
}

RaisedCapabilities::~RaisedCapabilities() {
    if (raised_ == 0)
        return;
    __user_cap_header_struct header{};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (!readSets(header, data))
        return;
    // The sets are read afresh, so only the bits this object raised are cleared.
    setEffective(data, combined(data, &__user_cap_data_struct::effective) & ~raised_);
    ::syscall(SYS_capset, &header, data);
}

}  // namespace mirel::platform
