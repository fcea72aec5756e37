#pragma once

#include <sys/types.h>

#include <optional>

namespace mirel {

// The user that owns the socket at the other end of `fd`, an accepted TCP
// connection on the loopback address: the kernel's socket table is asked
// through sock_diag (NETLINK_SOCK_DIAG), and read from /proc/net/tcp where
// sock_diag is not available. std::nullopt when no live socket of a user is
// found there (the peer is already gone, or the tables cannot be read).
// Thread-safe; keeps no state.
std::optional<uid_t> loopbackPeerUid(int fd);

// The two tables loopbackPeerUid reads, each asked alone (for tests).
enum class peerOwnerTable { SockDiag, ProcNetTcp };
std::optional<uid_t> loopbackPeerUid(int fd, peerOwnerTable only);

}  // namespace mirel
