#pragma once

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <cstring>

#include "mirel/base/unique_fd.h"

namespace mirel::test {

// Opens a new IFF_TUN | IFF_NO_PI interface called `name` in the calling
// thread's network namespace; an empty descriptor when that fails.
inline UniqueFd openTun(const char* name) {
    UniqueFd fd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
    if (!fd)
        return fd;
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(fd.get(), TUNSETIFF, &request) != 0)
        return UniqueFd();
    return fd;
}

}  // namespace mirel::test
