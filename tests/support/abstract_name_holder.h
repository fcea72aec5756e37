#pragma once

// Another local account holding an abstract Unix socket name in a network
// namespace, as any account may: a child process that entered the namespace,
// dropped to `uid` (no supplementary groups), bound the name and waits until
// the object ends it. For tests that a name anyone can take first keeps
// nothing from working.
//
//   AbstractNameHolder outsider(ns, 65534, "some-name");
//   ASSERT_TRUE(outsider.holds());

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "tests/support/netns.h"

namespace mirel::test {

class AbstractNameHolder {
  public:
    AbstractNameHolder(const NetNamespace& ns, uid_t uid, const std::string& name) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        const std::string nsPath = ns.path();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls from here on: the parent has threads.
            const int nsFd = ::open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
            char result = 'n';
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
            std::memcpy(address.sun_path + 1, name.data(), length);
            const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
            if (nsFd >= 0 && ::setns(nsFd, CLONE_NEWNET) == 0 && ::setgroups(0, nullptr) == 0 &&
                ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0) {
                const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                if (sock >= 0 && ::bind(sock, reinterpret_cast<sockaddr*>(&address), size) == 0)
                    result = 'y';
            }
            [[maybe_unused]] const ssize_t n = ::write(ready[1], &result, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char result = 0;
        holds_ = pid_ > 0 && ::read(ready[0], &result, 1) == 1 && result == 'y';
        ::close(ready[0]);
    }
    ~AbstractNameHolder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    AbstractNameHolder(const AbstractNameHolder&) = delete;
    AbstractNameHolder& operator=(const AbstractNameHolder&) = delete;

    bool holds() const { return holds_; }

  private:
    pid_t pid_ = -1;
    bool holds_ = false;
};

}  // namespace mirel::test
