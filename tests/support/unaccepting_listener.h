#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <vector>

#include "mirel/base/unique_fd.h"

namespace mirel::testing {

// A loopback listener whose queue is full of connections nobody accepts, as
// a hung desktop program's is: a connect to it never completes. Made in the
// caller's network namespace; port() is 0 where it could not be made.
class UnacceptingListener {
  public:
    UnacceptingListener() {
        listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!listener_ ||
            ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.get(), 0) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        for (int i = 0; i < 3; ++i) {
            queued_.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            ::connect(queued_.back().get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        port_ = ntohs(address.sin_port);
    }

    int port() const { return port_; }

  private:
    UniqueFd listener_;
    std::vector<UniqueFd> queued_;
    int port_ = 0;
};

}  // namespace mirel::testing
