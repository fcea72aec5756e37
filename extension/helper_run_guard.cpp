#include "extension/helper_run_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "extension/dns_override.h"
#include "extension/helper_settings.h"
#include "extension/installed_state.h"
#include "mirel/base/file_lock.h"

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
    if (!isOwnPrivateFolder(path))
        return path + " must be a folder of root's that no one else may enter";
    return {};
}

}  // namespace

std::string helperRunGuard::directory() {
    if (runsWithFileCapabilities() || (::geteuid() == 0 && isDirectory(kInstalledStateDirectory)))
        return kInstalledStateDirectory;
    if (::geteuid() == 0)
        return kRootRunDirectory;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && runtime[0] == '/' && isOwnPrivateFolder(runtime))
        return std::string(runtime) + "/velmora-tunnel";
    return defaultDnsStateDirectory();
}

helperRunGuard::helperRunGuard(std::chrono::milliseconds wait) {
    const std::string folder = directory();
    // Root shares the installed folder with the members' helpers: a guard file
    // that a killed member's helper left there is the member's, owner-only, and
    // root reaches it as they do, with CAP_DAC_OVERRIDE raised.
    const bool installed = folder == kInstalledStateDirectory;
    const auto access = installed ? reachInstalledState() : nullptr;
    std::string why;
    if (installed)
        why = checkInstalledStateDirectory(folder);
    else if (folder == kRootRunDirectory)
        why = prepareRootDirectory(folder);
    else
        why = prepareLogDirectory(folder);
    if (!why.empty()) {
        error_ = "cannot take the run guard -- " + why;
        return;
    }
    path_ = folder + "/tunnel-helper." + networkNamespaceId() + ".lock";
    installed_ = installed;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    state_ = lockGuardFile(path_, deadline, lock_, error_);
    if (state_ != State::Held || !installed || ::geteuid() != 0 || runsWithFileCapabilities() ||
        !isOwnPrivateFolder(kRootRunDirectory))
        return;
    // A helper root started before the install made the installed folder holds
    // its guard in root's run folder: it is this namespace's helper all the same.
    rootRunPath_ =
        std::string(kRootRunDirectory) + "/tunnel-helper." + networkNamespaceId() + ".lock";
    state_ = lockGuardFile(rootRunPath_, deadline, rootRunLock_, error_);
    if (state_ != State::Held) {
        rootRunPath_.clear();
        ::unlink(path_.c_str());
        lock_.reset();
    }
}

helperRunGuard::State helperRunGuard::lockGuardFile(const std::string& path,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    UniqueFd& lock, std::string& error) {
    // The holder before us may have removed the file between our open and our
    // lock: only a lock on the file still at the path counts.
    for (int changed = 0; changed < 8;) {
        int lockError = 0;
        lock = lockExclusively(path, true, lockError);
        if (!lock) {
            if (lockError == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            error = lockError == EWOULDBLOCK
                        ? "another tunnel helper runs in this network namespace"
                        : "cannot take the run guard -- " + path + ": " + std::strerror(lockError);
            return lockError == EWOULDBLOCK ? State::Busy : State::Failed;
        }
        struct stat held {
        }, named{};
        if (::fstat(lock.get(), &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            error.clear();
            return State::Held;
        }
        ++changed;
    }
    lock.reset();
    error = "cannot take the run guard -- " + path + " keeps changing";
    return State::Failed;
}

helperRunGuard::~helperRunGuard() {
    release();
}

void helperRunGuard::release() {
    if (state_ != State::Held)
        return;
    {
        // Removed while still locked, so the next helper never locks a file
        // that is about to go.
        const auto access = installed_ ? reachInstalledState() : nullptr;
        ::unlink(path_.c_str());
    }
    if (!rootRunPath_.empty())
        ::unlink(rootRunPath_.c_str());
    rootRunLock_.reset();
    lock_.reset();
    state_ = State::Failed;
    error_ = "the run guard was let go";
}

}  // namespace mirel::extension
