#include "mirel/base/file_lock.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

using namespace mirel;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;  // nobody's primary group

struct TempDir {
    fs::path path;
    TempDir() {
        std::string name = (fs::temp_directory_path() / "file_lock.XXXXXX").string();
        path = ::mkdtemp(name.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// A folder at `path` with exactly `mode` (mkdir's is narrowed by the umask).
bool folder(const fs::path& path, mode_t mode) {
    return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), mode) == 0;
}

// A folder at `path` of another account (nobody), made as its owner would.
bool othersFolder(const fs::path& path, mode_t mode) {
    return folder(path, mode) && ::chown(path.c_str(), kNobody, kNogroup) == 0;
}

// A folder every account of its group (this process's) may write.
bool groupFolder(const fs::path& path) {
    return folder(path, 0770) && ::chown(path.c_str(), static_cast<uid_t>(-1), ::getegid()) == 0;
}

// An account database as a directory service may answer it: the test's user
// ("u"), one group for every group ID, and the accounts it lists.
struct Directory : AccountDatabase {
    std::optional<Account> user;
    std::optional<Group> entry;
    std::string listedMate;  // a listed account whose primary group it is
    std::optional<Account> account(uid_t) const override { return user; }
    std::optional<Group> group(gid_t) const override { return entry; }
    std::string otherAccountOfGroup(gid_t, uid_t) const override { return listedMate; }
};

std::string nameOfGroup(gid_t gid) {
    const group* entry = ::getgrgid(gid);
    return entry ? entry->gr_name : std::to_string(gid);
}

// The first account the machine lists with `gid` as its primary group.
std::string firstAccountOf(gid_t gid) {
    std::string name;
    ::setpwent();
    while (const passwd* entry = ::getpwent()) {
        if (entry->pw_gid == gid) {
            name = entry->pw_name;
            break;
        }
    }
    ::endpwent();
    return name;
}

// A layout under `base`, the folder to check in it and the home above it
// (relative too; empty: none); what the answer names (a folder under `base`
// and the reason), empty when none may change it.
struct Case {
    const char* name;
    std::function<std::string(const fs::path& base)> build;
    std::string named;
    std::string reason;
    std::string home = {};
    bool needsRoot = false;                     // to give a folder or link to another account
    const AccountDatabase* accounts = nullptr;  // the machine's when null
};

}  // namespace

// Another account's way to change what a lock folder holds: the folder, a
// folder on the way to it (also through links) or a link itself; from the
// home down only, where the home is given.
TEST(FileLock, otherAccountsMayChangeAFolderWhenAnyFolderOnItsWayIsTheirs) {
    const bool root = ::geteuid() == 0;
    if (const char* ci = std::getenv("CI"); !root && ci && std::string(ci) == "true")
        FAIL() << "needs root to give folders to another account";
    const std::string everyone = " may be written by every account";
    const std::string another = " belongs to another account";
    const gid_t ownGroup = ::getegid();
    Directory privateGroup, listed, listsUser, mate, noOne, unnamedGroup, unnamedUser,
        sharedPrimary, sharedListsUser;
    privateGroup.user = {"u", ownGroup};  // sssd: no member list, no account listed
    privateGroup.entry = {"u", {}};
    listed = privateGroup;
    listed.entry = {"staff", {"u", "bob"}};
    listsUser.user = {"u", ownGroup + 1};
    listsUser.entry = {"u", {"u"}};
    mate = privateGroup;
    mate.listedMate = "bob";
    noOne.user = {"u", ownGroup + 1};
    noOne.entry = {"games", {}};
    unnamedGroup.user = privateGroup.user;
    unnamedUser.entry = privateGroup.entry;
    // A directory's shared group: no member list, and its other accounts not listed.
    sharedPrimary.user = privateGroup.user;
    sharedPrimary.entry = {"domain users", {}};
    sharedListsUser.user = listsUser.user;
    sharedListsUser.entry = {"staff", {"u"}};
    const std::string byGroup = " may be written by its group ";
    const std::string notPrivate =
        ", which is not named after this user: accounts not listed may have it as their primary "
        "group";
    const Case cases[] = {
        {"an owner-only folder", [](auto& b) { return folder(b / "a", 0700) ? "a" : ""; }, "", ""},
        {"a folder every account may write",
         [](auto& b) { return folder(b / "a", 0777) ? "a" : ""; }, "a", everyone},
        {"a sticky folder itself", [](auto& b) { return folder(b / "a", 01777) ? "a" : ""; }, "a",
         everyone},
        {"a folder of another account",
         [](auto& b) { return othersFolder(b / "a", 0700) ? "a" : ""; }, "a", another, "", true},
        {"a folder its group's other accounts may write",
         [](auto& b) {
             return folder(b / "a", 0770) && ::chown((b / "a").c_str(), 0, kNogroup) == 0 ? "a"
                                                                                          : "";
         },
         "a",
         byGroup + nameOfGroup(kNogroup) + ", the primary group of the account " +
             firstAccountOf(kNogroup),
         "", true},
        {"a sticky folder on the way",
         [](auto& b) { return folder(b / "t", 01777) && folder(b / "t/a", 0700) ? "t/a" : ""; }, "",
         ""},
        {"an open folder on the way",
         [](auto& b) { return folder(b / "o", 0777) && folder(b / "o/a", 0700) ? "o/a" : ""; }, "o",
         everyone},
        {"a link of another account on the way",
         [](auto& b) {
             return folder(b / "a", 0700) && ::symlink("a", (b / "l").c_str()) == 0 &&
                            ::lchown((b / "l").c_str(), kNobody, kNogroup) == 0
                        ? "l"
                        : "";
         },
         "l", " is a symbolic link of another account", "", true},
        {"a link that leads through an open folder",
         [](auto& b) {
             return folder(b / "o", 0777) && folder(b / "o/a", 0700) &&
                            ::symlink((b / "o/a").c_str(), (b / "l").c_str()) == 0
                        ? "l"
                        : "";
         },
         "o", everyone},
        {"a link back up and down again",
         [](auto& b) {
             return folder(b / "a", 0700) && folder(b / "b", 0700) &&
                            ::symlink("../a", (b / "b/l").c_str()) == 0
                        ? "b/l"
                        : "";
         },
         "", ""},
        {"a missing folder", [](auto&) { return "missing"; }, "missing", ""},

        // The group of a umask 002 user, as each kind of account source answers.
        {"the user's private group, no member listed, no account listed",
         [](auto& b) { return groupFolder(b / "a") ? "a" : ""; }, "", "", "", false, &privateGroup},
        {"a group whose one listed member is the user",
         [](auto& b) { return groupFolder(b / "a") ? "a" : ""; }, "", "", "", false, &listsUser},
        {"a group that lists another account",
         [](auto& b) { return groupFolder(b / "a") ? "a" : ""; }, "a",
         byGroup + "staff, which lists the account bob", "", false, &listed},
        {"the user's group, another listed account's primary group",
         [](auto& b) { return groupFolder(b / "a") ? "a" : ""; }, "a",
         byGroup + "u, the primary group of the account bob", "", false, &mate},
        {"the user's primary group, a shared one not named after the user",
         [](auto& b) { return groupFolder(b / "a") ? "a" : ""; }, "a",
         byGroup + "domain users" + notPrivate, "", false, &sharedPrimary},
        {"a group whose one listed member is the user, not named after the user",
         [](auto& b) { return groupFolder(b / "a") ? "a" : ""; }, "a",
         byGroup + "staff" + notPrivate, "", false, &sharedListsUser},
        {"a group of no one", [](auto& b) { return groupFolder(b / "a") ? "a" : ""; }, "a",
         byGroup + "games, which does not hold this user", "", false, &noOne},
        {"a group the database does not name",
         [](auto& b) { return groupFolder(b / "a") ? "a" : ""; }, "a",
         byGroup + std::to_string(ownGroup) + ", which the group database does not name", "", false,
         &unnamedGroup},
        {"a user the database does not name",
         [](auto& b) { return groupFolder(b / "a") ? "a" : ""; }, "a",
         byGroup + "u, and the user database does not name this user", "", false, &unnamedUser},
        {"the home's own group folder above the state, not listed",
         [](auto& b) {
             return folder(b / "h", 0700) && groupFolder(b / "h/.local") &&
                            groupFolder(b / "h/.local/state")
                        ? "h/.local/state"
                        : "";
         },
         "", "", "h", false, &privateGroup},

        // From the home down: above it only a folder every account may write
        // (and that is not sticky) stops the user.
        {"a home below a folder of another account",
         [](auto& b) {
             return folder(b / "d", 0755) && folder(b / "d/u", 0700) && folder(b / "d/u/s", 0700) &&
                            ::chown((b / "d").c_str(), kNobody, kNogroup) == 0
                        ? "d/u/s"
                        : "";
         },
         "", "", "d/u", true},
        {"a home below a folder another group may write",
         [](auto& b) {
             return folder(b / "d", 0775) && folder(b / "d/u", 0700) && folder(b / "d/u/s", 0700) &&
                            ::chown((b / "d").c_str(), kNobody, kNogroup) == 0
                        ? "d/u/s"
                        : "";
         },
         "", "", "d/u", true},
        {"a home reached through a link of another account",
         [](auto& b) {
             return othersFolder(b / "d", 0755) && folder(b / "real", 0700) &&
                            folder(b / "real/s", 0700) &&
                            ::symlink((b / "real").c_str(), (b / "d/u").c_str()) == 0 &&
                            ::lchown((b / "d/u").c_str(), kNobody, kNogroup) == 0
                        ? "d/u/s"
                        : "";
         },
         "", "", "d/u", true},
        {"a home below a folder every account may write",
         [](auto& b) {
             return folder(b / "d", 0777) && folder(b / "d/u", 0700) && folder(b / "d/u/s", 0700)
                        ? "d/u/s"
                        : "";
         },
         "d", everyone, "d/u"},
        {"a home of another account",
         [](auto& b) {
             return folder(b / "h", 0700) && folder(b / "h/s", 0700) &&
                            ::chown((b / "h").c_str(), kNobody, kNogroup) == 0
                        ? "h/s"
                        : "";
         },
         "h", another, "h", true},
        {"a folder of another account between the home and the lock folder",
         [](auto& b) {
             return folder(b / "h", 0700) && folder(b / "h/o", 0755) && folder(b / "h/o/s", 0700) &&
                            ::chown((b / "h/o").c_str(), kNobody, kNogroup) == 0
                        ? "h/o/s"
                        : "";
         },
         "h/o", another, "h", true},
        {"a folder every account may write between the home and the lock folder",
         [](auto& b) {
             return folder(b / "h", 0700) && folder(b / "h/o", 0777) && folder(b / "h/o/s", 0700)
                        ? "h/o/s"
                        : "";
         },
         "h/o", everyone, "h"},
        {"a link from the home to below a folder of another account",
         [](auto& b) {
             return folder(b / "d", 0755) && folder(b / "d/x", 0700) && folder(b / "h", 0700) &&
                            ::symlink("../d/x", (b / "h/l").c_str()) == 0 &&
                            ::chown((b / "d").c_str(), kNobody, kNogroup) == 0
                        ? "h/l"
                        : "";
         },
         "d", another, "h", true},
        {"a link in the home back into it through the folders above it",
         [](auto& b) {
             return othersFolder(b / "d", 0755) && folder(b / "h", 0700) &&
                            ::symlink((b / "h").c_str(), (b / "d/u").c_str()) == 0 &&
                            folder(b / "h/x", 0700) &&
                            ::symlink((b / "d/u/x").c_str(), (b / "h/l").c_str()) == 0
                        ? "d/u/l"
                        : "";
         },
         "", "", "d/u", true},
        {"a lock folder beside the home, below the same folder of another account",
         [](auto& b) {
             return othersFolder(b / "d", 0755) && folder(b / "d/u", 0700) &&
                            folder(b / "d/v", 0700) && folder(b / "d/v/s", 0700)
                        ? "d/v/s"
                        : "";
         },
         "d", another, "d/u", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root)
            continue;
        TempDir base;
        const std::string relative = c.build(base.path);
        ASSERT_FALSE(relative.empty());
        const std::string home = c.home.empty() ? "" : (base.path / c.home).string();
        const std::string why = whyOthersMayChange((base.path / relative).string(), home,
                                                   c.accounts ? *c.accounts : systemAccounts());
        if (c.named.empty()) {
            EXPECT_EQ(why, "");
        } else if (c.reason.empty()) {
            EXPECT_EQ(why.rfind("cannot inspect " + (base.path / c.named).string() + ": ", 0), 0u)
                << why;
        } else {
            EXPECT_EQ(why, (base.path / c.named).string() + c.reason);
        }
    }
    EXPECT_EQ(whyOthersMayChange("state", ""), "state is not an absolute path");
}

// The judgment of a folder the caller makes owner-only itself (the helper's
// log folder): its own mode is not judged, its owner and its way are; and a
// system folder as the place the judgment starts (root's /var/log, which
// Ubuntu gives the group syslog to write) is judged as what lies above a home,
// but as itself where it is the folder judged.
TEST(FileLock, theWayToAFolderTheCallerMakesPrivate) {
    if (::geteuid() != 0) {
        if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
            FAIL() << "needs root to give folders to another account";
        GTEST_SKIP() << "needs root";
    }
    TempDir base;
    const fs::path system = base.path / "log", logs = system / "velmora-tunnel";
    ASSERT_TRUE(folder(system, 0775) && ::chown(system.c_str(), 0, kNogroup) == 0);
    ASSERT_TRUE(folder(logs, 0777));
    const std::string byGroup = system.string() + " may be written by its group " +
                                nameOfGroup(kNogroup) + ", the primary group of the account " +
                                firstAccountOf(kNogroup);
    EXPECT_EQ(whyOthersMayChangeTheWay(logs.string(), system.string(), {.homeIsTheSystems = true}),
              "");
    EXPECT_EQ(whyOthersMayChangeTheWay(logs.string(), system.string(), {}), byGroup);
    EXPECT_EQ(whyOthersMayChange(logs.string(), system.string(), systemAccounts()), byGroup);
    // Below the system folder its owners judge as ever: a link of another
    // account's there is that account's.
    const fs::path link = system / "planted";
    ASSERT_EQ(::symlink(logs.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), kNobody, kNogroup), 0);
    EXPECT_EQ(whyOthersMayChangeTheWay(link.string(), system.string(), {.homeIsTheSystems = true}),
              link.string() + " is a symbolic link of another account");
    ASSERT_EQ(::chown(logs.c_str(), kNobody, kNogroup), 0);
    EXPECT_EQ(whyOthersMayChangeTheWay(logs.string(), system.string(), {.homeIsTheSystems = true}),
              logs.string() + " belongs to another account");
    // A folder whose mode counts is judged as the folder itself also where it
    // is the system folder, or named with a ".." after a folder in it: its
    // group may write in it.
    ASSERT_TRUE(folder(system / "inner", 0755));
    for (const fs::path& named : {system, system / "inner" / "..", system / "." / ".." / "log"}) {
        SCOPED_TRACE(named.string());
        EXPECT_EQ(
            whyOthersMayChangeTheWay(named.string(), system.string(), {.homeIsTheSystems = true}),
            "");
        EXPECT_EQ(whyOthersMayChange(named.string(), system.string(), {.homeIsTheSystems = true}),
                  byGroup);
    }
}
