#pragma once

namespace mirel {

// The result of one system call: rc as the call returns it, and errno when rc
// is negative (0 otherwise).
struct SysCallResult {
    int rc = 0;
    int error = 0;
};

// The calls with which the tun adapter asks the kernel for offloads. Tests pass
// their own to make the kernel refuse; production uses real().
class TunSystemCalls {
  public:
    virtual ~TunSystemCalls() = default;
    [[nodiscard]] virtual SysCallResult ioctl(int fd, unsigned long request, void* argument);
    // The calls as the kernel answers them. Stateless; shared by every adapter.
    static TunSystemCalls& real();
};

}  // namespace mirel
