#pragma once

#include <cstdint>
#include <string>

namespace mirel::extension {

// Where and when the helper kept something that a later process puts back:
// what it replaced in one network namespace must never be written into
// another, and several helpers' snapshots of one namespace go back newest
// first, so the oldest one's settings are what remains.

// A network namespace as nothing else can be it. Its inode alone is not
// enough: the kernel gives the number of a namespace that is gone to the next
// one it makes.
struct networkNamespaceIdentity {
    std::string bootId;        // the kernel's boot id when it was read
    std::uint64_t inode = 0;   // of /proc/thread-self/ns/net
    std::uint64_t cookie = 0;  // SO_NETNS_COOKIE, never reused while the system runs;
                               // 0 where the kernel has none (before Linux 5.14)
    bool initial = false;      // pid 1's namespace: the host's, the one a restart keeps
};

// The calling thread's network namespace. `initial` is false where nothing
// tells: a restore there leaves a host's snapshot to root, who sees pid 1.
networkNamespaceIdentity thisNetworkNamespace();

// How what was kept in one namespace stands to another.
struct keptNamespace {
    enum class Kind {
        This,     // the same namespace: the same inode and cookie in the same
                  // boot, or pid 1's at both times (a power cut or a crash of
                  // the whole system leaves the host's settings to put back)
        Another,  // another one, which may still be there: its own to put back
        Gone,     // one known to be gone (its number now another's, or lost
                  // with a restart): what it kept went with it
    };
    Kind kind = Kind::This;
    std::string why;  // why it is not put back here; empty for This
};

// How what was kept in `kept` stands to `now`.
[[nodiscard]] keptNamespace judgeKeptNamespace(const networkNamespaceIdentity& kept,
                                               const networkNamespaceIdentity& now);

// When something was kept, in an order that survives a restart: within this
// boot by the time since it began (the wall clock may be set back), before it
// by the wall clock.
struct keptMoment {
    std::string bootId;
    std::uint64_t sinceBoot = 0;  // CLOCK_BOOTTIME, nanoseconds
    std::int64_t wallClock = 0;   // CLOCK_REALTIME, nanoseconds since 1970
};

keptMoment momentNow();

// Whether `a` came after `b`. A moment of this boot (`currentBootId`) comes
// after every moment of an earlier one.
bool keptAfter(const keptMoment& a, const keptMoment& b, const std::string& currentBootId);

// The kernel's id of this boot; empty when it cannot be read.
std::string currentBootId();

}  // namespace mirel::extension
