#include "extension/helper_run_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "extension/dns_override.h"
#include "extension/helper_settings.h"
#include "extension/installed_state.h"

namespace mirel::extension {

namespace {

constexpr const char* kRootRunDirectory = "/run/velmora-tunnel";

bool isDirectory(const char* path) {
    struct stat st {};
    return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes (when missing) and checks root's run folder: root's, a real folder,
// closed to everyone else.
std::string prepareRootDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot create " + path + ": " + std::strerror(errno);
    return checkInstalledStateDirectory(path);
}

}  // namespace

std::string helperRunGuard::directory() {
    if (runsWithFileCapabilities() || (::geteuid() == 0 && isDirectory(kInstalledStateDirectory)))
        return kInstalledStateDirectory;
    if (::geteuid() == 0)
        return kRootRunDirectory;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return std::string(runtime) + "/velmora-tunnel";
    return defaultDnsStateDirectory();
}

helperRunGuard::helperRunGuard() {
    const std::string folder = directory();
    const bool installed = runsWithFileCapabilities();
    const auto access = installed ? reachInstalledState() : nullptr;
    std::string why;
    if (installed || folder == kInstalledStateDirectory)
        why = checkInstalledStateDirectory(folder);
    else if (folder == kRootRunDirectory)
        why = prepareRootDirectory(folder);
    else
        why = prepareLogDirectory(folder);
    if (!why.empty()) {
        error_ = "cannot take the run guard -- " + why;
        return;
    }
    const std::string path = folder + "/tunnel-helper." + networkNamespaceId() + ".lock";
    lock_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock_) {
        error_ = "cannot take the run guard -- cannot open " + path + ": " + std::strerror(errno);
        return;
    }
    int rc;
    while ((rc = ::flock(lock_.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc == 0) {
        state_ = State::Held;
        return;
    }
    const int error = errno;
    lock_.reset();
    state_ = error == EWOULDBLOCK ? State::Busy : State::Failed;
    error_ = error == EWOULDBLOCK
                 ? "another tunnel helper runs in this network namespace"
                 : "cannot take the run guard -- cannot lock " + path + ": " + std::strerror(error);
}

}  // namespace mirel::extension
