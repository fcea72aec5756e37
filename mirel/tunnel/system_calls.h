#pragma once

#include <sys/socket.h>

namespace mirel {

// The result of one system call: rc as the call returns it, and errno when rc
// is negative (0 otherwise).
struct SysCallResult {
    int rc = 0;
    int error = 0;
};

// The system calls of the data plane that a test needs to see fail: the tun
// adapter's ioctls and the UDP bind's batched sends and receives. Production
// uses real(); a test derives, overrides what it wants to break, and passes
// its own to the adapter or bind, which keep it for their lifetime. Every
// method is thread-safe in real(); an override must be too where the object
// it is passed to calls from several tasks.
class SystemCalls {
  public:
    virtual ~SystemCalls() = default;
    [[nodiscard]] virtual SysCallResult ioctl(int fd, unsigned long request, void* argument);
    // rc: the messages sent, each with its msg_len set; on failure nothing was sent.
    [[nodiscard]] virtual SysCallResult sendmmsg(int fd, mmsghdr* messages, unsigned count,
                                                 int flags);
    // rc: the messages received, each with its msg_len, name and control set;
    // on failure the messages are unchanged.
    [[nodiscard]] virtual SysCallResult recvmmsg(int fd, mmsghdr* messages, unsigned count,
                                                 int flags);
    // The calls as the kernel answers them. Stateless; shared by every user.
    static SystemCalls& real();
};

}  // namespace mirel
