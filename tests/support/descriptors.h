#pragma once

#include <sys/stat.h>

namespace mirel::testing {

// What a descriptor named when it was opened. A check that it was closed
// compares the file, not the number: another thread of the test may be handed
// the same number in between, and a bare "is it open" would then fail.
struct OpenedDescriptor {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

inline OpenedDescriptor openedDescriptor(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return {fd, 0, 0};
    return {fd, status.st_dev, status.st_ino};
}

// True while `opened.fd` still names the file it named when opened.
inline bool stillOpen(const OpenedDescriptor& opened) {
    struct stat status {};
    return ::fstat(opened.fd, &status) == 0 && status.st_dev == opened.device &&
           status.st_ino == opened.inode;
}

}  // namespace mirel::testing
