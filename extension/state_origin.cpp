#include "extension/state_origin.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <utility>

#include "mirel/base/unique_fd.h"

#ifndef SO_NETNS_COOKIE
#define SO_NETNS_COOKIE 71
#endif

namespace mirel::extension {

namespace {

std::uint64_t inodeOf(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

std::uint64_t nanoseconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// Whether the calling thread's network namespace is pid 1's.
bool isPidOnesNamespace() {
    // /proc/PID/net shows PID's namespace to everyone (/proc/1/ns/net is
    // closed to a member): its files are one namespace's entries, so the
    // same inode is the same namespace.
    const std::uint64_t ours = inodeOf("/proc/thread-self/net/dev");
    if (const std::uint64_t pidOne = inodeOf("/proc/1/net/dev"); pidOne != 0)
        return ours != 0 && ours == pidOne;
    // /proc mounted with hidepid hides pid 1 from a member. Then the kernel's
    // own mark tells: these settings of its first network namespace exist
    // there alone, and /proc/sys/net shows the reading thread's namespace.
    // Where neither can be read, no: root, who sees pid 1, puts back a
    // host's snapshot after a restart.
    return ::access("/proc/sys/net/core/fb_tunnels_only_for_init_net", F_OK) == 0 ||
           ::access("/proc/sys/net/core/devconf_inherit_init_net", F_OK) == 0;
}

}  // namespace

std::string currentBootId() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

networkNamespaceIdentity thisNetworkNamespace() {
    networkNamespaceIdentity ns;
    ns.bootId = currentBootId();
    ns.inode = inodeOf("/proc/thread-self/ns/net");
    // A socket belongs to the namespace of the thread that makes it.
    if (const UniqueFd probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)); probe) {
        std::uint64_t cookie = 0;
        socklen_t size = sizeof cookie;
        if (::getsockopt(probe.get(), SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &size) == 0 &&
            size == sizeof cookie)
            ns.cookie = cookie;
    }
    ns.initial = isPidOnesNamespace();
    return ns;
}

keptNamespace judgeKeptNamespace(const networkNamespaceIdentity& kept,
                                 const networkNamespaceIdentity& now) {
    using Kind = keptNamespace::Kind;
    if (kept.inode == 0)  // kept by a helper that did not record it
        return now.initial ? keptNamespace{}
                           : keptNamespace{Kind::Another,
                                           "it names no network namespace, and only the host's "
                                           "may take such a snapshot"};
    if (kept.bootId == now.bootId) {
        if (kept.inode != now.inode)
            return {Kind::Another, "it was kept in another network namespace (" +
                                       std::to_string(kept.inode) + ")"};
        if (kept.cookie != now.cookie)
            return {Kind::Gone, "its network namespace is gone (this one has its number)"};
        return {};
    }
    if (kept.initial && now.initial)
        return {};
    if (kept.initial)  // the host's is still there, but this is not it
        return {Kind::Another,
                "it was kept in the host's network namespace before the system restarted"};
    return {Kind::Gone, "its network namespace went with a restart of the system"};
}

keptMoment momentNow() {
    return {currentBootId(), nanoseconds(CLOCK_BOOTTIME),
            static_cast<std::int64_t>(nanoseconds(CLOCK_REALTIME))};
}

bool keptAfter(const keptMoment& a, const keptMoment& b, const std::string& currentBootId) {
    // One key for all, so that any number of moments sort the same way.
    const auto key = [&currentBootId](const keptMoment& m) {
        const bool thisBoot = !currentBootId.empty() && m.bootId == currentBootId;
        return std::pair<bool, std::int64_t>(
            thisBoot, thisBoot ? static_cast<std::int64_t>(m.sinceBoot) : m.wallClock);
    };
    return key(a) > key(b);
}

}  // namespace mirel::extension
