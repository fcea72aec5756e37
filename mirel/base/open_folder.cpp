/*
 * Opens the folder read-only as a directory, close-on-exec, keeping errno when the open fails, and
 * builds the display path of a name in it.
 */
#include "mirel/base/open_folder.h"

#include <fcntl.h>

#include <cerrno>

namespace mirel {

std::shared_ptr<const OpenFolder> OpenFolder::open(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int error = fd ? 0 : errno;
    return std::make_shared<const OpenFolder>(path, std::move(fd), error);
}

std::string OpenFolder::pathOf(std::string_view name) const {
    // "/a" and "/a/" with name b both give "/a/b".
    std::string joined = path_;
    if (joined.empty() || joined.back() != '/')
        joined += '/';
    joined += name;
    return joined;
}

}  // namespace mirel
