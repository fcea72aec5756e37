#pragma once

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <cstring>

#include "mirel/base/unique_fd.h"

namespace mirel::test {

// Opens a new IFF_TUN | IFF_NO_PI interface called `name` in the calling
// thread's network namespace, with IFF_VNET_HDR when asked; an empty
// descriptor when that fails.
inline UniqueFd openTun(const char* name, bool vnetHeader = false) {
    UniqueFd fd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
    if (!fd)
        return fd;
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI | (vnetHeader ? IFF_VNET_HDR : 0);
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(fd.get(), TUNSETIFF, &request) != 0)
        return UniqueFd();
    return fd;
}

}  // namespace mirel::test
