#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "mirel/base/unique_fd.h"

namespace mirel {

// Opens `path` for a lock, never through a symbolic link (created owner-only
// when `create`), and takes an exclusive flock(2) on it without waiting. The
// locked descriptor, or an empty one with `error` set to the errno:
// EWOULDBLOCK when another open file holds the lock.
UniqueFd lockExclusively(const std::string& path, bool create, int& error);
// The two steps of lockExclusively, for a caller that judges the file between
// them: the open file (error 0), or an empty one with `error` set;
UniqueFd openLockFile(const std::string& path, bool create, int& error);
// then whether the exclusive flock(2) on `fd` is taken, `error` set when not.
bool lockNow(int fd, int& error);

// Whether `path` is a folder (not a link to one) of this process's user that
// no one else may enter: a place for names that only this user may take.
bool isOwnPrivateFolder(const std::string& path);

// The accounts and groups that whyOthersMayChange asks about: the machine's
// (systemAccounts()) or a test's. A directory service (sssd, FreeIPA) answers
// for one account or group and may still list no account at all.
class AccountDatabase {
  public:
    struct Account {
        std::string name;
        gid_t group;  // the primary group
    };
    struct Group {
        std::string name;
        std::vector<std::string> members;  // as listed: primary members are not
    };
    virtual ~AccountDatabase() = default;
    // The account of `uid`; nullopt when the database names none or cannot be asked.
    virtual std::optional<Account> account(uid_t uid) const = 0;
    // The group `gid`; nullopt when the database names none or cannot be asked.
    virtual std::optional<Group> group(gid_t gid) const = 0;
    // The name of an account of another uid than `uid` whose primary group is
    // `gid`, among the accounts the database lists; empty when it lists none.
    virtual std::string otherAccountOfGroup(gid_t gid, uid_t uid) const = 0;
};

// The machine's database (getpwuid_r, getgrgid_r, getpwent): its
// otherAccountOfGroup reads every listed account, so not while another thread
// enumerates them.
const AccountDatabase& systemAccounts();

// Why another account could change what the absolute `folder` holds; empty
// when none can, so names in it are this user's alone. The folder must be this
// process's user's; every folder on the way to it, through symbolic links too,
// this user's or root's, and every link this user's or root's. None may be
// written by every account, nor by a group that holds any account but this
// user (listed as a member or having it as primary group): the private group
// of a umask 002 user is fine, also where `accounts` lists no account (the
// user's own primary group, or a group whose one listed member is the user,
// with no other listed member, named after the user as a private group is;
// any other name may be a shared group whose accounts a directory service
// does not list). A folder on the way
// that is sticky (as /tmp) is fine too, as others cannot rename what is ours
// in it.
// Owners are judged from the user's `home` down, as OpenSSH's StrictModes
// does: what the walk to the home passes (folders and links above it, as the
// kernel follows them) stops it only when it is a folder every account may
// write and is not sticky. Where the folder does not end up below the home
// (or `home` is empty) the whole path is judged.
std::string whyOthersMayChange(const std::string& folder, const std::string& home,
                               const AccountDatabase& accounts = systemAccounts());

// How the judgments below judge beyond whyOthersMayChange above.
struct WayJudgment {
    // `home` is a folder of the system's, not the user's: it is judged as what
    // lies above it (root's log folders below /var/log, which Ubuntu lets the
    // group syslog write).
    bool homeIsTheSystems = false;
    // The folder the walk ends at is judged as one on the way, for a caller
    // that only makes a folder of its own in it: root's will do, and so will a
    // sticky one that every account may write (/tmp).
    bool endIsOnTheWay = false;
};

// As whyOthersMayChange, judged as `judgment` says (from a system folder down).
std::string whyOthersMayChange(const std::string& folder, const std::string& home,
                               WayJudgment judgment,
                               const AccountDatabase& accounts = systemAccounts());

// As whyOthersMayChange, but the folder itself only has to be this user's: its
// mode is not judged, as the caller makes it owner-only once the rest passes
// (through a descriptor, so nothing else gets that mode); with
// `endIsOnTheWay`, it is judged as the folders on the way are.
std::string whyOthersMayChangeTheWay(const std::string& folder, const std::string& home,
                                     WayJudgment judgment,
                                     const AccountDatabase& accounts = systemAccounts());

}  // namespace mirel
