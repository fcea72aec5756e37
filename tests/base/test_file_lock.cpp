#include "mirel/base/file_lock.h"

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

// A layout under `base` and the folder to check in it; what the answer
// names (a folder under `base` and the reason), empty when none may change it.
struct Case {
    const char* name;
    std::function<std::string(const fs::path& base)> build;
    std::string named;
    std::string reason;
};

}  // namespace

// Another account's way to change what a lock folder holds: the folder, a
// folder on the way to it (also through links) or a link itself.
TEST(FileLock, otherAccountsMayChangeAFolderWhenAnyFolderOnItsWayIsTheirs) {
    if (::geteuid() != 0) {
        if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
            FAIL() << "needs root to give folders to another account";
        GTEST_SKIP() << "needs root to give folders to another account";
    }
    const std::string everyone = " may be written by every account";
    const Case cases[] = {
        {"an owner-only folder", [](auto& b) { return folder(b / "a", 0700) ? "a" : ""; }, "", ""},
        {"a folder every account may write",
         [](auto& b) { return folder(b / "a", 0777) ? "a" : ""; }, "a", everyone},
        {"a sticky folder itself", [](auto& b) { return folder(b / "a", 01777) ? "a" : ""; }, "a",
         everyone},
        {"a folder of another account",
         [](auto& b) {
             return folder(b / "a", 0700) && ::chown((b / "a").c_str(), kNobody, 0) == 0 ? "a" : "";
         },
         "a", " belongs to another account"},
        {"a folder its group's other accounts may write",
         [](auto& b) {
             return folder(b / "a", 0770) && ::chown((b / "a").c_str(), 0, kNogroup) == 0 ? "a"
                                                                                          : "";
         },
         "a", " may be written by its group, which holds other accounts"},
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
         "l", " is a symbolic link of another account"},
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir base;
        const std::string relative = c.build(base.path);
        ASSERT_FALSE(relative.empty());
        const std::string why = whyOthersMayChange((base.path / relative).string());
        if (c.named.empty()) {
            EXPECT_EQ(why, "");
        } else if (c.reason.empty()) {
            EXPECT_EQ(why.rfind("cannot inspect " + (base.path / c.named).string() + ": ", 0), 0u)
                << why;
        } else {
            EXPECT_EQ(why, (base.path / c.named).string() + c.reason);
        }
    }
    EXPECT_EQ(whyOthersMayChange("state"), "state is not an absolute path");
}
