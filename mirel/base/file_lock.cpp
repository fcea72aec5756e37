#include "mirel/base/file_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

namespace mirel {

UniqueFd openLockFile(const std::string& path, bool create, int& error) {
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
    UniqueFd fd(::open(path.c_str(), flags, 0600));
    error = fd ? 0 : errno;
    return fd;
}

bool lockNow(int fd, int& error) {
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    error = rc == 0 ? 0 : errno;
    return rc == 0;
}

UniqueFd lockExclusively(const std::string& path, bool create, int& error) {
    UniqueFd fd = openLockFile(path, create, error);
    if (fd && !lockNow(fd.get(), error))
        fd.reset();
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

using GroupEntry = struct group;  // apart from AccountDatabase::group

// The machine's accounts and groups, looked up afresh at each call.
class SystemAccounts final : public AccountDatabase {
  public:
    std::optional<Account> account(uid_t uid) const override {
        std::vector<char> buffer;
        passwd entry{};
        passwd* found = nullptr;
        if (!lookUp([&](char* b, std::size_t n) { return ::getpwuid_r(uid, &entry, b, n, &found); },
                    buffer) ||
            !found)
            return std::nullopt;
        return Account{entry.pw_name, entry.pw_gid};
    }

    std::optional<Group> group(gid_t gid) const override {
        std::vector<char> buffer;
        GroupEntry entry{};
        GroupEntry* found = nullptr;
        if (!lookUp([&](char* b, std::size_t n) { return ::getgrgid_r(gid, &entry, b, n, &found); },
                    buffer) ||
            !found)
            return std::nullopt;
        Group named{entry.gr_name, {}};
        for (char** member = entry.gr_mem; member && *member; ++member)
            named.members.emplace_back(*member);
        return named;
    }

    std::string otherAccountOfGroup(gid_t gid, uid_t uid) const override {
        std::string other;
        ::setpwent();
        while (const passwd* entry = ::getpwent()) {
            if (entry->pw_gid == gid && entry->pw_uid != uid) {
                other = entry->pw_name;
                break;
            }
        }
        ::endpwent();
        return other;
    }
};

// Why the group `gid` may hold an account other than `uid`'s, said after
// "may be written by its group"; empty when it holds that account alone: as
// its primary group or as the one name its member list gives, and as no other
// listed account's primary group, and it is the account's private group by
// the rule of login.defs' USERGROUPS_ENAB and pam_umask's usergroups: named
// after the account. A directory service need not list the accounts whose
// primary group it is, so any other group ("users", "domain users") may hold
// accounts no one sees. A group of no one counts as another's: such groups
// serve set-group-ID programs.
std::string whyGroupIsShared(gid_t gid, uid_t uid, const AccountDatabase& accounts) {
    const std::optional<AccountDatabase::Group> entry = accounts.group(gid);
    if (!entry)
        return std::to_string(gid) + ", which the group database does not name";
    const std::string& name = entry->name;
    const std::optional<AccountDatabase::Account> user = accounts.account(uid);
    if (!user)
        return name + ", and the user database does not name this user";
    bool holdsUser = user->group == gid;
    for (const std::string& member : entry->members) {
        if (member != user->name)
            return name + ", which lists the account " + member;
        holdsUser = true;
    }
    if (const std::string other = accounts.otherAccountOfGroup(gid, uid); !other.empty())
        return name + ", the primary group of the account " + other;
    if (!holdsUser)
        return name + ", which does not hold this user";
    if (name != user->name)
        return name +
               ", which is not named after this user: accounts not listed may have it "
               "as their primary group";
    return {};
}

std::string errnoText(int error) {
    return std::strerror(error);
}

// Why another account could change the entries of the folder at `path`, the
// last folder of the walk (`last`) or one on its way; empty when none can.
std::string whyFolderIsOpen(const std::string& path, const struct stat& st, bool last,
                            const AccountDatabase& accounts) {
    const uid_t uid = ::geteuid();
    if (st.st_uid != uid && (last || st.st_uid != 0))
        return path + " belongs to another account";
    // In a sticky folder only an entry's owner may rename or remove it.
    const bool othersKeepOff = !last && (st.st_mode & S_ISVTX) != 0;
    if ((st.st_mode & S_IWOTH) != 0 && !othersKeepOff)
        return path + " may be written by every account";
    if ((st.st_mode & S_IWGRP) != 0 && !othersKeepOff) {
        if (const std::string why = whyGroupIsShared(st.st_gid, uid, accounts); !why.empty())
            return path + " may be written by its group " + why;
    }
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

// Judges what a walk passes: "/", a folder or a symbolic link (by lstat), and
// whether it is the folder the walk ends at. Empty when it passes.
using Judge = std::function<std::string(const std::string& path, const struct stat& st, bool last)>;

// Walks the absolute `path` as the kernel resolves it, judging "/" and each
// folder and symbolic link it passes; the first reason `judge` gives, or why
// the walk cannot go on. `end` gets the folder it ends at, free of links.
std::string walk(const std::string& path, const Judge& judge, std::string& end) {
    std::vector<std::string> pending;
    pushNames(path, pending);
    std::string current = "/";
    struct stat st {};
    if (::stat("/", &st) != 0)
        return "cannot inspect /: " + errnoText(errno);
    if (std::string why = judge(current, st, pending.empty()); !why.empty())
        return why;
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == "..") {
            current = parentOf(current);  // judged on the way down, but not as the end
            if (pending.empty()) {
                if (::lstat(current.c_str(), &st) != 0)
                    return "cannot inspect " + current + ": " + errnoText(errno);
                if (std::string why = judge(current, st, true); !why.empty())
                    return why;
            }
            continue;
        }
        const std::string next = current == "/" ? "/" + name : current + "/" + name;
        if (::lstat(next.c_str(), &st) != 0)
            return "cannot inspect " + next + ": " + errnoText(errno);
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks)
                return path + " passes too many symbolic links";
            if (std::string why = judge(next, st, false); !why.empty())
                return why;
            std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) +
                                     1);
            const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<std::size_t>(n) >= target.size())
                return "cannot read the symbolic link " + next;
            const std::string to(target.data(), static_cast<std::size_t>(n));
            if (!to.empty() && to[0] == '/')
                current = "/";  // "/" itself was judged first
            pushNames(to, pending);
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            return next + " is not a folder";
        if (std::string why = judge(next, st, pending.empty()); !why.empty())
            return why;
        current = next;
    }
    end = current;
    return {};
}

bool isAtOrBelow(const std::string& path, const std::string& folder) {
    return folder == "/" || path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/');
}

// Whatever the walk to `home` passes before it reaches the home folder: the
// folders and links above the home, whose owners the user cannot choose.
// Empty when the walk cannot reach it.
std::set<std::string> aboveHome(const std::string& home, std::string& homeFolder) {
    std::set<std::string> passed;
    if (home.empty() || home[0] != '/')
        return passed;
    const std::string why = walk(
        home,
        [&](const std::string& path, const struct stat&, bool) {
            passed.insert(path);
            return std::string();
        },
        homeFolder);
    if (!why.empty())
        return {};
    passed.erase(homeFolder);
    return passed;
}

}  // namespace

const AccountDatabase& systemAccounts() {
    static const SystemAccounts accounts;
    return accounts;
}

namespace {

// The walk of whyOthersMayChange; `folderModeCounts` false judges only the
// owner of the folder the walk ends at.
std::string judgeTheWay(const std::string& folder, const std::string& home, bool folderModeCounts,
                        WayJudgment judgment, const AccountDatabase& accounts) {
    if (folder.empty() || folder[0] != '/')
        return folder + " is not an absolute path";
    // Whoever may change a folder the kernel passes may put another folder,
    // or a link, in the way; above the home only when every account may.
    std::string homeFolder;
    std::set<std::string> above = aboveHome(home, homeFolder);
    if (judgment.homeIsTheSystems && !homeFolder.empty())
        above.insert(homeFolder);
    const auto judgeWith = [&](const std::set<std::string>& relaxed) -> Judge {
        return [&](const std::string& path, const struct stat& st, bool last) -> std::string {
            const bool aboveTheHome = relaxed.count(path) != 0;
            if (S_ISLNK(st.st_mode))
                return aboveTheHome || st.st_uid == ::geteuid() || st.st_uid == 0
                           ? std::string()
                           : path + " is a symbolic link of another account";
            // The folder itself is judged as such also where it lies above
            // the home (root's /var/log, which its group may write).
            if (const bool end = last && !judgment.endIsOnTheWay; end)
                return folderModeCounts           ? whyFolderIsOpen(path, st, true, accounts)
                       : st.st_uid == ::geteuid() ? std::string()
                                                  : path + " belongs to another account";
            if (!aboveTheHome)
                return whyFolderIsOpen(path, st, false, accounts);
            return (st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0
                       ? path + " may be written by every account"
                       : std::string();
        };
    };
    std::string end;
    std::string why = walk(folder, judgeWith(above), end);
    // A folder that a link takes out of the home is judged on its whole path.
    if (const std::set<std::string> none;
        why.empty() && !above.empty() && !isAtOrBelow(end, homeFolder))
        why = walk(folder, judgeWith(none), end);
    return why;
}

}  // namespace

std::string whyOthersMayChange(const std::string& folder, const std::string& home,
                               const AccountDatabase& accounts) {
    return judgeTheWay(folder, home, true, {}, accounts);
}

std::string whyOthersMayChange(const std::string& folder, const std::string& home,
                               WayJudgment judgment, const AccountDatabase& accounts) {
    return judgeTheWay(folder, home, true, judgment, accounts);
}

std::string whyOthersMayChangeTheWay(const std::string& folder, const std::string& home,
                                     WayJudgment judgment, const AccountDatabase& accounts) {
    return judgeTheWay(folder, home, false, judgment, accounts);
}

}  // namespace mirel
