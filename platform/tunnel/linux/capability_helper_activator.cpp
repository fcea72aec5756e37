// The helper is "activated" when it can make tun devices: it runs as root, or
// its file capabilities hold CAP_NET_ADMIN in the permitted set. What the
// user must do otherwise is decided by judgeHelper from the facts read here.
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/tunnel/helper_activation.h"

namespace mirel::platform {

namespace {

bool hasAnyExecuteBit(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// The first program of that name on PATH, also one this user may not run: an
// install for a group the user is not in must be found to be told apart.
std::string findInPath(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    std::string unrunnable;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0 && hasAnyExecuteBit(candidate))
            return candidate;
        if (unrunnable.empty() && hasAnyExecuteBit(candidate))
            unrunnable = candidate;
    }
    return unrunnable;
}

bool hasNetAdminFileCapability(const std::string& path) {
    vfs_ns_cap_data data{};
    const ssize_t n = ::getxattr(path.c_str(), "security.capability", &data, sizeof data);
    if (n < ssize_t(sizeof(std::uint32_t) * 3))
        return false;
    // The effective flag is not needed: the helper raises CAP_NET_ADMIN from its
    // permitted set itself (scripts/install-helper grants it permitted only).
    const std::uint32_t magic = data.magic_etc;
    const std::uint32_t version = magic & VFS_CAP_REVISION_MASK;
    if (version != VFS_CAP_REVISION_2 && version != VFS_CAP_REVISION_3)
        return false;
    return (data.data[0].permitted & (1u << CAP_NET_ADMIN)) != 0;
}

bool processHasGroup(gid_t group) {
    if (::getegid() == group || ::getgid() == group)
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int read = ::getgroups(count, groups.data());
    return read > 0 &&
           std::find(groups.begin(), groups.begin() + read, group) != groups.begin() + read;
}

// The groups the database gives `user` at the next login.
bool databaseHasUserInGroup(const std::string& user, gid_t primary, gid_t group) {
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(user.c_str(), primary, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(user.c_str(), primary, groups.data(), &count) < 0)
            return false;
    }
    return std::find(groups.begin(), groups.begin() + count, group) != groups.begin() + count;
}

HelperFacts readFacts(const std::string& wanted, bool asRoot, const HelperInstall& install) {
    HelperFacts facts;
    facts.wanted = wanted;
    facts.asRoot = asRoot;
    facts.install = install;
    facts.path = findInPath(wanted);
    struct stat info {};
    if (facts.path.empty() || ::stat(facts.path.c_str(), &info) != 0)
        return facts;
    facts.regularFile = S_ISREG(info.st_mode);
    facts.runnable = facts.regularFile && ::access(facts.path.c_str(), X_OK) == 0;
    if (facts.runnable) {
        facts.netAdminCapability = hasNetAdminFileCapability(facts.path);
        return facts;
    }
    facts.groupMayRun = (info.st_mode & S_IXGRP) && !(info.st_mode & S_IXOTH);
    facts.inGroupNow = processHasGroup(info.st_gid);
    if (const struct group* g = ::getgrgid(info.st_gid))
        facts.groupName = g->gr_name;
    if (const struct passwd* user = ::getpwuid(::getuid())) {
        facts.userName = user->pw_name;
        facts.inGroupDatabase = databaseHasUserInGroup(facts.userName, user->pw_gid, info.st_gid);
    }
    return facts;
}

class CapabilityHelperActivator final : public HelperActivator {
  public:
    CapabilityHelperActivator(std::string helperPath, bool asRoot, HelperInstall install)
        : helperPath_(std::move(helperPath)), asRoot_(asRoot), install_(std::move(install)) {}

    ActivationOutcome activate() override {
        return judgeHelper(readFacts(helperPath_, asRoot_, install_));
    }

  private:
    std::string helperPath_;
    bool asRoot_;
    HelperInstall install_;
};

}  // namespace

std::unique_ptr<HelperActivator> createHelperActivator(std::string helperPath, bool asRoot,
                                                       HelperInstall install) {
    return std::make_unique<CapabilityHelperActivator>(std::move(helperPath), asRoot,
                                                       std::move(install));
}

}  // namespace mirel::platform
