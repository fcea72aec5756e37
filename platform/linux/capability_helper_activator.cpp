// The helper is "activated" when it can make tun devices: it runs as root, or
// its file capabilities hold CAP_NET_ADMIN in the permitted set.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/tunnel/helper_activation.h"

namespace mirel::platform {

namespace {

// A bare name is searched in each PATH entry, with an empty entry meaning the current directory.
// For PATH "/usr/bin::/bin" the tries are /usr/bin/x, ./x, then /bin/x. The first executable match
// wins, and an empty string means none.
std::string findInPath(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

bool hasNetAdminFileCapability(const std::string& path) {
    vfs_ns_cap_data data{};
    const ssize_t n = ::getxattr(path.c_str(), "security.capability", &data, sizeof data);
    // Fewer than 12 bytes cannot hold the magic word and the first permitted/inheritable pair, so
    // the helper counts as lacking the capability.
    if (n < ssize_t(sizeof(std::uint32_t) * 3))
        return false;
    // The effective flag is not needed: the helper raises CAP_NET_ADMIN from its
    // permitted set itself (scripts/install-helper grants it permitted only).
    const std::uint32_t magic = data.magic_etc;
    const std::uint32_t version = magic & VFS_CAP_REVISION_MASK;
    // Revisions 2 and 3 store 64-bit sets split across data[0] and data[1]. CAP_NET_ADMIN (12)
    // lies in the low word, data[0].
    if (version != VFS_CAP_REVISION_2 && version != VFS_CAP_REVISION_3)
        return false;
    return (data.data[0].permitted & (1u << CAP_NET_ADMIN)) != 0;
}

class CapabilityHelperActivator final : public HelperActivator {
  public:
    CapabilityHelperActivator(std::string helperPath, bool asRoot)
        : helperPath_(std::move(helperPath)), asRoot_(asRoot) {}

    ActivationOutcome activate() override {
        ActivationOutcome outcome;
        outcome.helperPath = findInPath(helperPath_);
        struct stat info {};
        // A failed PATH lookup and a failed stat both count as not installed.
        if (outcome.helperPath.empty() || ::stat(outcome.helperPath.c_str(), &info) != 0) {
            outcome.error = "the tunnel helper " + helperPath_ + " is not installed";
            return outcome;
        }
        if (!S_ISREG(info.st_mode) || ::access(outcome.helperPath.c_str(), X_OK) != 0) {
            outcome.error = "the tunnel helper " + outcome.helperPath + " is not executable";
            return outcome;
        }
        // Root needs no file capability.
        if (asRoot_ || hasNetAdminFileCapability(outcome.helperPath)) {
            outcome.result = ActivationResult::Completed;
            return outcome;
        }
        outcome.result = ActivationResult::NeedsApproval;
        // Grants the capabilities as permitted only, which is exactly the set the check above
        // reads.
        outcome.grantCommand =
            "sudo setcap cap_net_admin,cap_dac_override,cap_chown+p " + outcome.helperPath;
        return outcome;
    }

  private:
    std::string helperPath_;
    bool asRoot_;
};

}  // namespace

std::unique_ptr<HelperActivator> createHelperActivator(std::string helperPath, bool asRoot) {
    return std::make_unique<CapabilityHelperActivator>(std::move(helperPath), asRoot);
}

}  // namespace mirel::platform
