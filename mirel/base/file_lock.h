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

}  // namespace mirel
