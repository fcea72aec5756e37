#include "platform/dns/linux/file_entry.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>

#include "mirel/base/fd_write.h"
#include "mirel/base/unique_fd.h"
#include "platform/privileges/linux/raised_capabilities.h"

namespace mirel::platform {

namespace {

constexpr std::size_t kMaxFileBytes = 1 << 20;

std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The whole of an open regular file; false with `why` when it cannot be read.
bool readOpenFile(int fd, const std::string& path, std::string& bytes, unsigned& mode,
                  std::string& why) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        why = errnoText("cannot read " + path);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        why = path + " is not a regular file";
        return false;
    }
    mode = info.st_mode & 07777;
    bytes.clear();
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = errnoText("cannot read " + path);
            return false;
        }
        if (n == 0)
            return true;
        bytes.append(chunk, std::size_t(n));
        if (bytes.size() > kMaxFileBytes) {
            why = path + " is too large";
            return false;
        }
    }
}

// A rename cannot replace the root of a mount (a file bound over the path, as
// `ip netns exec` and containers do).
bool isMountPoint(const std::string& path, const struct stat& here) {
    struct statx extended {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_INO,
                &extended) == 0 &&
        (extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct stat folder {};
    return ::stat(folderOf(path).c_str(), &folder) == 0 && folder.st_dev != here.st_dev;
}

// The rename is on disk once the folder is; the new file's bytes already are.
void syncFolder(const std::string& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.get());
}

// Gives the new file or link at `temporary` the owner of what it replaces:
// the helper made it under its own user. CAP_CHOWN only around this one call.
bool giveOwner(const std::string& temporary, uid_t uid, gid_t gid) {
    struct stat made {};
    if (::lstat(temporary.c_str(), &made) != 0)
        return false;
    if (made.st_uid == uid && made.st_gid == gid)
        return true;
    const RaisedCapabilities raised{CAP_CHOWN};
    return ::fchownat(AT_FDCWD, temporary.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string randomSuffix() {
    std::random_device random;
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", random(), random());
    return text;
}

// A new file beside `path` with `bytes` and `mode`, on disk; empty on failure.
std::string makeFile(const std::string& path, const std::string& bytes, unsigned mode,
                     std::string& why) {
    std::string temporary = folderOf(path) + "/." + baseNameOf(path) + ".velmora.XXXXXX";
    const UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) {
        why = errnoText("cannot write beside " + path);
        return {};
    }
    // The mode while the file is still its maker's own: once it is given to
    // its owner, only CAP_FOWNER could change it.
    if (::fchmod(fd.get(), mode) != 0 || !writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
        why = errnoText("cannot write " + temporary);
        ::unlink(temporary.c_str());
        return {};
    }
    return temporary;
}

// A new link beside `path` to `target`; empty on failure.
std::string makeLink(const std::string& path, const std::string& target, std::string& why) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary =
            folderOf(path) + "/." + baseNameOf(path) + ".velmora." + randomSuffix();
        if (::symlink(target.c_str(), temporary.c_str()) == 0)
            return temporary;
        if (errno != EEXIST)
            break;
    }
    why = errnoText("cannot make a link beside " + path);
    return {};
}

// One write of the whole text over the mounted file itself.
std::string writeInPlace(const std::string& path, const std::string& bytes) {
    const RaisedCapabilities raised{CAP_DAC_OVERRIDE};
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return errnoText("cannot write " + path);
    if (::ftruncate(fd.get(), 0) != 0 || !writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0)
        return errnoText("cannot write " + path);
    return {};
}

}  // namespace

std::string readFileEntry(const std::string& path, fileEntry& out) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return errnoText("cannot inspect " + path);
        out = {};
        return {};
    }
    fileEntry entry;
    std::string why;
    unsigned mode = 0;
    if (S_ISLNK(info.st_mode)) {
        entry.kind = fileEntry::Kind::Link;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n < 0 || std::size_t(n) >= sizeof target)
            return n < 0 ? errnoText("cannot read the link " + path) : path + " is too long a link";
        entry.linkTarget.assign(target, std::size_t(n));
        // Non-blocking: a link to a pipe must not stop the helper.
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!fd && errno != ENOENT)
            return errnoText("cannot read " + path);
        if (fd) {
            if (!readOpenFile(fd.get(), path, entry.bytes, mode, why))
                return why;
            entry.mode = mode;
        }
    } else if (S_ISREG(info.st_mode)) {
        entry.kind = fileEntry::Kind::File;
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!fd)
            return errnoText("cannot read " + path);
        if (!readOpenFile(fd.get(), path, entry.bytes, mode, why))
            return why;
        entry.mode = mode;
    } else {
        return path + " is neither a regular file nor a symbolic link";
    }
    out = std::move(entry);
    return {};
}

std::string putFileEntry(const std::string& path, const fileEntry& entry) {
    struct stat here {};
    const bool exists = ::lstat(path.c_str(), &here) == 0;
    if (!exists && errno != ENOENT)
        return errnoText("cannot inspect " + path);
    const std::string folder = folderOf(path);
    if (entry.kind == fileEntry::Kind::Missing) {
        if (!exists)
            return {};
        const RaisedCapabilities raised{CAP_DAC_OVERRIDE};
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return errnoText("cannot remove " + path);
        syncFolder(folder);
        return {};
    }
    if (exists && entry.kind == fileEntry::Kind::File && isMountPoint(path, here))
        return writeInPlace(path, entry.bytes);
    struct stat owner = here;
    if (!exists && ::stat(folder.c_str(), &owner) != 0)
        return errnoText("cannot write beside " + path);
    unsigned mode = 0644;
    struct stat followed {};
    if (entry.mode)
        mode = *entry.mode;
    else if (exists && ::stat(path.c_str(), &followed) == 0 && S_ISREG(followed.st_mode))
        mode = followed.st_mode & 07777;

    const RaisedCapabilities raised{CAP_DAC_OVERRIDE};
    std::string why;
    const std::string temporary = entry.kind == fileEntry::Kind::File
                                      ? makeFile(path, entry.bytes, mode, why)
                                      : makeLink(path, entry.linkTarget, why);
    if (temporary.empty())
        return why;
    if (!giveOwner(temporary, owner.st_uid, owner.st_gid)) {
        why = errnoText("cannot give " + temporary + " the owner of " + path);
        ::unlink(temporary.c_str());
        return why;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(temporary.c_str());
        // The kernel's word that the path is a mount point after all.
        if (entry.kind == fileEntry::Kind::File && (renameError == EBUSY || renameError == EXDEV))
            return writeInPlace(path, entry.bytes);
        errno = renameError;
        return errnoText("cannot replace " + path);
    }
    syncFolder(folder);
    return {};
}

}  // namespace mirel::platform
