#pragma once

#include <string>

#include "mirel/base/unique_fd.h"

namespace mirel {

// Opens `path` for a lock, never through a symbolic link (created owner-only
// when `create`), and takes an exclusive flock(2) on it without waiting. The
// locked descriptor, or an empty one with `error` set to the errno:
// EWOULDBLOCK when another open file holds the lock.
UniqueFd lockExclusively(const std::string& path, bool create, int& error);

// Whether `path` is a folder (not a link to one) of this process's user that
// no one else may enter: a place for names that only this user may take.
bool isOwnPrivateFolder(const std::string& path);

// Why another account could change what the absolute `folder` holds; empty
// when none can, so names in it are this user's alone. The folder must be this
// process's user's; every folder on the way to it, through symbolic links too,
// this user's or root's, and every link this user's or root's. None may be
// written by every account, nor by a group that holds any account but this
// user (listed as a member or having it as primary group): a private group of
// a umask 002 user is fine. A folder on the way that is sticky (as /tmp) is
// fine too, as others cannot rename what is ours in it. Reads the whole user
// database (getpwent): not while another thread enumerates it.
std::string whyOthersMayChange(const std::string& folder);

}  // namespace mirel
