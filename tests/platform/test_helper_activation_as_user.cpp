// The helper check as an unprivileged user, for real: root installs a helper the
// way scripts/install-helper does (owner root, one group, mode 0750) and a child
// process that dropped to the user "nobody" judges it. An install for a group the
// user is not in is found and told apart, not called missing.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tunnel/helper_activation.h"
#include "tests/support/root.h"

namespace mirel::platform {
namespace {

struct Judged {
    ActivationResult result = ActivationResult::Completed;
    std::string command;
    std::string why;
};

// A folder that everyone may enter, gone with everything in it at the end.
class OpenFolder {
  public:
    OpenFolder() {
        std::string dir = ::testing::TempDir() + "helper_as_user_XXXXXX";
        if (::mkdtemp(dir.data()) && ::chmod(dir.c_str(), 0755) == 0)
            path_ = dir;
    }
    ~OpenFolder() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Judges `wanted` in a child running as `user` with only `groups` (the first is
// its group id), looking on `searchPath` for a bare name.
Judged judgeAs(const passwd& user, const std::vector<gid_t>& groups, const std::string& wanted,
               const std::string& searchPath) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {ActivationResult::Completed, {}, "no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(groups.front()) != 0 ||
            ::setuid(user.pw_uid) != 0)
            ::_exit(3);
        ::setenv("PATH", searchPath.c_str(), 1);
        const ActivationOutcome outcome = createHelperActivator(wanted, false)->activate();
        const std::string text = std::to_string(int(outcome.result)) + "\n" + outcome.grantCommand +
                                 "\n" + outcome.error;
        const ssize_t written = ::write(pipeFds[1], text.data(), text.size());
        ::_exit(written == ssize_t(text.size()) ? 0 : 4);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {ActivationResult::Completed, {}, "the child failed"};
    Judged judged;
    const std::size_t first = text.find('\n');
    const std::size_t second = text.find('\n', first + 1);
    judged.result = ActivationResult(std::stoi(text.substr(0, first)));
    judged.command = text.substr(first + 1, second - first - 1);
    judged.why = text.substr(second + 1);
    return judged;
}

TEST(HelperActivatorAsUser, TellsAGroupMatterFromAMissingHelper) {
    MIREL_REQUIRE_ROOT();
    const passwd* found = ::getpwnam("nobody");
    ASSERT_NE(found, nullptr) << "the user nobody is missing";
    const passwd nobody = *found;
    // A group "nobody" is not in: the helper's, as the install would make it.
    const group* daemon = ::getgrnam("daemon");
    ASSERT_NE(daemon, nullptr);
    const gid_t helperGroup = daemon->gr_gid;
    const std::string helperGroupName = daemon->gr_name;

    OpenFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string bin = folder.path() + "/bin";
    ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
    const std::string helper = bin + "/VelmoraTunnel";
    std::ofstream(helper) << "#!/bin/true\n";
    ASSERT_EQ(::chown(helper.c_str(), 0, helperGroup), 0);
    ASSERT_EQ(::chmod(helper.c_str(), 0750), 0);
    const std::string usermod =
        "sudo usermod -aG " + helperGroupName + " " + std::string(nobody.pw_name);

    // Not in the group: found on PATH all the same, and the usermod line.
    for (const std::string& wanted : {std::string("VelmoraTunnel"), helper}) {
        const Judged outsider = judgeAs(nobody, {nobody.pw_gid}, wanted, bin);
        EXPECT_EQ(outsider.result, ActivationResult::NotPermitted)
            << wanted << ": " << outsider.why;
        EXPECT_EQ(outsider.command, usermod) << wanted;
        EXPECT_NE(outsider.why.find("is not in the group"), std::string::npos) << outsider.why;
    }

    // Listed in the group (its primary one) but not in this session's groups:
    // no usermod again, only a new desktop login is missing.
    ASSERT_EQ(::chown(helper.c_str(), 0, nobody.pw_gid), 0);
    ASSERT_EQ(::chmod(helper.c_str(), 0750), 0);
    const Judged pending = judgeAs(nobody, {helperGroup}, helper, bin);
    EXPECT_EQ(pending.result, ActivationResult::AwaitsNewLogin) << pending.why;
    EXPECT_EQ(pending.command, "");
    EXPECT_NE(pending.why.find("after this login began"), std::string::npos) << pending.why;

    // In the group now: it runs, and only its missing capability is left.
    const Judged member = judgeAs(nobody, {nobody.pw_gid}, helper, bin);
    EXPECT_EQ(member.result, ActivationResult::NeedsApproval) << member.why;
    EXPECT_EQ(member.command, "sudo bash scripts/install-helper");

    // Gone: missing, with the install line.
    ASSERT_EQ(::unlink(helper.c_str()), 0);
    const Judged missing = judgeAs(nobody, {nobody.pw_gid}, "VelmoraTunnel", bin);
    EXPECT_EQ(missing.result, ActivationResult::Failed) << missing.why;
    EXPECT_EQ(missing.command, "sudo bash scripts/install-helper");
}

}  // namespace
}  // namespace mirel::platform
