#pragma once

#include <sys/types.h>
#include <QString>

namespace mirel::desktop {

// "the account <name>" for `uid`, as the user database names it, or "the
// account of uid <uid>" where it names none (a directory account that sssd no
// longer answers for, a number without an entry).
QString accountOf(uid_t uid);

// Who holds the flock(2) lock on the open file `fd` when it is not this
// process's user: "process <pid> of the account <name>", or "process <pid> of
// another account" where /proc hides which (mounted with hidepid) and the
// process may still be told apart from this user's by whether this user may
// signal it. Empty when no holder is known to run as another account: none
// holds it, a process of this user does, or /proc cannot tell of the holder
// (one in another PID namespace, one on another machine that shares the file
// system). Reads /proc/locks, which lists every lock of the machine.
QString otherAccountHoldingLock(int fd);

}  // namespace mirel::desktop
