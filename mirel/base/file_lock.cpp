#include "mirel/base/file_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace mirel {

UniqueFd lockExclusively(const std::string& path, bool create, int& error) {
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
    UniqueFd fd(::open(path.c_str(), flags, 0600));
    if (!fd) {
        error = errno;
        return fd;
    }
    int rc;
    while ((rc = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        error = errno;
        fd.reset();
        return fd;
    }
    error = 0;
    return fd;
}

bool isOwnPrivateFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own path walk

// Calls `lookup(buffer, size)` (a getpw*_r or getgr*_r call) with a buffer
// that grows while it answers ERANGE; whether it found an entry.
template <class Lookup>
bool lookUp(Lookup lookup, std::vector<char>& buffer) {
    buffer.resize(16384);
    int rc;
    while ((rc = lookup(buffer.data(), buffer.size())) == ERANGE &&
           buffer.size() < (std::size_t{1} << 22))
        buffer.resize(buffer.size() * 2);
    return rc == 0;
}

// Whether the group `gid` holds `uid`'s account and no other: no other name
// in its member list and no other account with it as primary group. A group
// of no one is refused: such groups serve set-group-ID programs.
bool groupHoldsOnly(gid_t gid, uid_t uid) {
    std::vector<char> accountBuffer, groupBuffer;
    passwd account{};
    passwd* accountFound = nullptr;
    group entry{};
    group* groupFound = nullptr;
    if (!lookUp([&](char* b,
                    std::size_t n) { return ::getpwuid_r(uid, &account, b, n, &accountFound); },
                accountBuffer) ||
        !accountFound ||
        !lookUp(
            [&](char* b, std::size_t n) { return ::getgrgid_r(gid, &entry, b, n, &groupFound); },
            groupBuffer) ||
        !groupFound)
        return false;
    bool holdsUser = false;
    for (char** member = entry.gr_mem; member && *member; ++member) {
        if (std::strcmp(*member, account.pw_name) != 0)
            return false;
        holdsUser = true;
    }
    ::setpwent();
    while (const passwd* other = ::getpwent()) {
        if (other->pw_gid != gid)
            continue;
        if (other->pw_uid != uid) {
            ::endpwent();
            return false;
        }
        holdsUser = true;
    }
    ::endpwent();
    return holdsUser;
}

std::string errnoText(int error) {
    return std::strerror(error);
}

// Why another account could change the entries of the folder at `path`, the
// last folder of the walk (`last`) or one on its way; empty when none can.
std::string whyFolderIsOpen(const std::string& path, const struct stat& st, bool last) {
    const uid_t uid = ::geteuid();
    if (st.st_uid != uid && (last || st.st_uid != 0))
        return path + " belongs to another account";
    // In a sticky folder only an entry's owner may rename or remove it.
    const bool othersKeepOff = !last && (st.st_mode & S_ISVTX) != 0;
    if ((st.st_mode & S_IWOTH) != 0 && !othersKeepOff)
        return path + " may be written by every account";
    if ((st.st_mode & S_IWGRP) != 0 && !othersKeepOff && !groupHoldsOnly(st.st_gid, uid))
        return path + " may be written by its group, which holds other accounts";
    return {};
}

// Pushes the names of `path` onto `pending` so that the first is on top.
void pushNames(const std::string& path, std::vector<std::string>& pending) {
    std::vector<std::string> names;
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t slash = path.find('/', from);
        if (slash == std::string::npos)
            slash = path.size();
        std::string name = path.substr(from, slash - from);
        if (!name.empty() && name != ".")
            names.push_back(std::move(name));
        from = slash + 1;
    }
    pending.insert(pending.end(), names.rbegin(), names.rend());
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::string whyOthersMayChange(const std::string& folder) {
    if (folder.empty() || folder[0] != '/')
        return folder + " is not an absolute path";
    // The path walk of the kernel, each folder it passes checked: whoever may
    // change one of them may put another folder, or a link, in the way.
    std::vector<std::string> pending;
    pushNames(folder, pending);
    std::string current = "/";
    struct stat st {};
    if (::stat("/", &st) != 0)
        return "cannot inspect /: " + errnoText(errno);
    if (std::string why = whyFolderIsOpen(current, st, pending.empty()); !why.empty())
        return why;
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == "..") {
            current = parentOf(current);  // checked on the way down
            continue;
        }
        const std::string next = current == "/" ? "/" + name : current + "/" + name;
        if (::lstat(next.c_str(), &st) != 0)
            return "cannot inspect " + next + ": " + errnoText(errno);
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks)
                return folder + " passes too many symbolic links";
            if (st.st_uid != ::geteuid() && st.st_uid != 0)
                return next + " is a symbolic link of another account";
            std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) +
                                     1);
            const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<std::size_t>(n) >= target.size())
                return "cannot read the symbolic link " + next;
            const std::string to(target.data(), static_cast<std::size_t>(n));
            if (!to.empty() && to[0] == '/')
                current = "/";  // "/" itself was checked first
            pushNames(to, pending);
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            return next + " is not a folder";
        if (std::string why = whyFolderIsOpen(next, st, pending.empty()); !why.empty())
            return why;
        current = next;
    }
    return {};
}

}  // namespace mirel
