/*
 * Finds the uid owning the far end of an accepted IPv4 loopback connection. It reads both
 * endpoints from the fd, then looks up the peer's own socket: the one whose local end is our peer
 * address and whose remote end is our local address. The kernel's table is asked through a
 * sock_diag netlink request, or /proc/net/tcp is parsed. The one-argument form falls back to /proc
 * only when sock_diag is Unavailable; NotFound is final. A socket that hasOwner rejects counts as
 * not found, never as root.
 */
#include "mirel/ipc/loopback_peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "mirel/base/unique_fd.h"

namespace mirel {
namespace {

struct endpoints {
    sockaddr_in local{};  // ours
    sockaddr_in peer{};   // the other end
};

// Either endpoint not being AF_INET (IPv6, say) gives nullopt, and no table is asked.
std::optional<endpoints> endpointsOf(int fd) {
    endpoints e;
    socklen_t length = sizeof e.local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&e.local), &length) != 0 ||
        e.local.sin_family != AF_INET)
        return std::nullopt;
    length = sizeof e.peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&e.peer), &length) != 0 ||
        e.peer.sin_family != AF_INET)
        return std::nullopt;
    return e;
}

// A socket that no process holds (closed, in TIME_WAIT or an orphan's
// FIN_WAIT2) has no inode and belongs to nobody: the kernel reports it as root's.
bool hasOwner(int tcpState, unsigned long inode) {
    return inode != 0 && tcpState != TCP_TIME_WAIT && tcpState != TCP_CLOSE;
}

enum class lookup { Found, NotFound, Unavailable };

// Asks for the one socket whose own end is the peer's and whose far end is ours.
lookup askSockDiag(const endpoints& e, uid_t& owner) {
    // A datagram netlink socket to the kernel's socket-diagnostics service; failure to open it
    // counts as Unavailable.
    UniqueFd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!nl)
        return lookup::Unavailable;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // All states are asked for, so that a closed or TIME_WAIT match is still returned and hasOwner
    // can reject it instead of it being missed.
    message.request.idiag_states = ~0U;
    // Ports and addresses are copied in network byte order, as getsockname gave them. The request
    // names the peer's socket, so the source is the peer and the destination is us.
    message.request.id.idiag_sport = e.peer.sin_port;
    message.request.id.idiag_dport = e.local.sin_port;
    message.request.id.idiag_src[0] = e.peer.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = e.local.sin_addr.s_addr;
    // No cookie is known, so the kernel matches on the address and port tuple alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(nl.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message))
        return lookup::Unavailable;
    alignas(nlmsghdr) char reply[8192];
    ssize_t n;
    // Only one reply datagram is read. If it holds neither an error nor a matching entry, the
    // result is Unavailable, so the caller may still try /proc.
    do {
        n = ::recv(nl.get(), reply, sizeof reply, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return lookup::Unavailable;
    auto length = static_cast<unsigned>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, length);
         h = NLMSG_NEXT(h, length)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                return lookup::Unavailable;
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
            // No such socket: the peer has gone. Anything else: sock_diag cannot answer.
            return error->error == -ENOENT ? lookup::NotFound : lookup::Unavailable;
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // The tuple is checked again, so that only the exact socket asked for is accepted.
        if (found->id.idiag_sport != e.peer.sin_port || found->id.idiag_dport != e.local.sin_port ||
            found->id.idiag_src[0] != e.peer.sin_addr.s_addr ||
            found->id.idiag_dst[0] != e.local.sin_addr.s_addr)
            continue;
        if (!hasOwner(found->idiag_state, found->idiag_inode))
            return lookup::NotFound;
        owner = found->idiag_uid;
        return lookup::Found;
    }
    return lookup::Unavailable;
}

// /proc/net/tcp writes an address as the hex of its 32 bits in host order and
// the port in hex: "0100007F:6B24".
std::string procAddress(const sockaddr_in& address) {
    // 8 hex digits, a colon, 4 hex digits and the NUL fit in 16. s_addr is printed as a host
    // integer, which matches /proc's layout; the port is converted to host order.
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", address.sin_addr.s_addr,
                  static_cast<unsigned>(ntohs(address.sin_port)));
    return text;
}

lookup readProcNetTcp(const endpoints& e, uid_t& owner) {
    std::ifstream table("/proc/net/tcp");
    if (!table)
        return lookup::Unavailable;
    const std::string peer = procAddress(e.peer);
    const std::string local = procAddress(e.local);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, own, remote, state, queues, timer, retransmits;
        unsigned long uid = 0, timeout = 0, inode = 0;
        // Reads the first ten whitespace-separated fields, the tenth being the inode. A line that
        // does not parse is skipped.
        if (!(fields >> slot >> own >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        if (own != peer || remote != local)
            continue;
        // The state field is hex.
        if (!hasOwner(static_cast<int>(std::strtoul(state.c_str(), nullptr, 16)), inode))
            return lookup::NotFound;
        owner = static_cast<uid_t>(uid);
        return lookup::Found;
    }
    // A socket missing from the table means the peer has gone, so this is NotFound, not
    // Unavailable.
    return lookup::NotFound;
}

}  // namespace

// Asks only the chosen table, with no fallback.
std::optional<uid_t> loopbackPeerUid(int fd, peerOwnerTable only) {
    const auto e = endpointsOf(fd);
    if (!e)
        return std::nullopt;
    uid_t owner = 0;
    const lookup result =
        only == peerOwnerTable::SockDiag ? askSockDiag(*e, owner) : readProcNetTcp(*e, owner);
    if (result != lookup::Found)
        return std::nullopt;
    return owner;
}

std::optional<uid_t> loopbackPeerUid(int fd) {
    const auto e = endpointsOf(fd);
    if (!e)
        return std::nullopt;
    uid_t owner = 0;
    lookup result = askSockDiag(*e, owner);
    if (result == lookup::Unavailable)
        result = readProcNetTcp(*e, owner);
    if (result != lookup::Found)
        return std::nullopt;
    return owner;
}

}  // namespace mirel
