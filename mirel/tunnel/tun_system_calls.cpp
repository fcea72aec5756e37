/*
 * Wraps ioctl so a failure's errno returns with its code; real() hands every caller one
 * function-local static instance.
 */
#include "mirel/tunnel/tun_system_calls.h"

#include <sys/ioctl.h>

#include <cerrno>

namespace mirel {

SysCallResult TunSystemCalls::ioctl(int fd, unsigned long request, void* argument) {
    const int rc = ::ioctl(fd, request, argument);
    return {rc, rc < 0 ? errno : 0};
}

TunSystemCalls& TunSystemCalls::real() {
    static TunSystemCalls calls;
    return calls;
}

}  // namespace mirel
