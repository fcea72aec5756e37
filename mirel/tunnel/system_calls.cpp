/*
 * Forwards ioctl, sendmmsg and recvmmsg to the kernel, pairing each return code with errno, and
 * hands out one shared instance through real().
 */
#include "mirel/tunnel/system_calls.h"

#include <sys/ioctl.h>

#include <cerrno>

namespace mirel {
namespace {

// Reads errno straight after the call, before another call can overwrite it; a non-negative rc
// reports 0.
SysCallResult result(int rc) {
    return {rc, rc < 0 ? errno : 0};
}

}  // namespace

SysCallResult SystemCalls::ioctl(int fd, unsigned long request, void* argument) {
    return result(::ioctl(fd, request, argument));
}

SysCallResult SystemCalls::sendmmsg(int fd, mmsghdr* messages, unsigned count, int flags) {
    return result(::sendmmsg(fd, messages, count, flags));
}

SysCallResult SystemCalls::recvmmsg(int fd, mmsghdr* messages, unsigned count, int flags) {
    // No timeout is passed, so recvmmsg is not cut short by a time limit.
    return result(::recvmmsg(fd, messages, count, flags, nullptr));
}

SystemCalls& SystemCalls::real() {
    static SystemCalls calls;
    return calls;
}

}  // namespace mirel
