#include "platform/desktop/linux/lock_holder.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mirel/base/file_lock.h"
#include "mirel/base/shown_text.h"

namespace mirel::desktop {

namespace {

struct Device {
    unsigned major = 0, minor = 0;
    bool operator==(const Device&) const = default;
};

// The mount ID of the open file `fd`, from its fdinfo.
std::optional<std::string> mountIdOf(int fd) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    std::string key, value;
    while (info >> key >> value) {
        if (key == "mnt_id:")
            return value;
    }
    return std::nullopt;
}

// The devices by which /proc/locks may name the file `fd`: stat's, and its
// file system's own, which differs where a file system shows each subvolume
// as a device of its own (btrfs).
std::vector<Device> devicesOf(int fd, const struct stat& st) {
    std::vector<Device> devices{{::major(st.st_dev), ::minor(st.st_dev)}};
    const std::optional<std::string> mount = mountIdOf(fd);
    if (!mount)
        return devices;
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device;
        Device named;
        if (fields >> id >> parent >> device && id == *mount &&
            std::sscanf(device.c_str(), "%u:%u", &named.major, &named.minor) == 2) {
            if (!(named == devices.front()))
                devices.push_back(named);
            break;
        }
    }
    return devices;
}

// The processes /proc/locks names as holders of a flock(2) lock on the file
// `fd` (pid 0 for one it cannot name in this PID namespace); waiters left out.
std::vector<pid_t> flockHolders(int fd) {
    std::vector<pid_t> holders;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return holders;
    const std::vector<Device> devices = devicesOf(fd, st);
    std::ifstream locks("/proc/locks");
    std::string line;
    // "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF"; a waiter's has "->".
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, where;
        long pid = 0;
        if (!(fields >> number >> kind >> advisory >> access >> pid >> where) || kind != "FLOCK")
            continue;
        Device device;
        unsigned long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &device.major, &device.minor, &inode) != 3 ||
            inode != st.st_ino)
            continue;
        for (const Device& own : devices) {
            if (device == own) {
                holders.push_back(static_cast<pid_t>(pid));
                break;
            }
        }
    }
    return holders;
}

// The effective user of process `pid`, from its status; none where /proc
// does not show it to this user.
std::optional<uid_t> userOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    unsigned long real = 0, effective = 0;
    while (status >> key) {
        if (key == "Uid:") {
            if (status >> real >> effective)
                return static_cast<uid_t>(effective);
            return std::nullopt;
        }
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
}

}  // namespace

QString accountOf(uid_t uid) {
    if (const std::optional<AccountDatabase::Account> account = systemAccounts().account(uid))
        return QStringLiteral("the account ") + QString::fromStdString(shownText(account->name));
    return QStringLiteral("the account of uid %1").arg(uid);
}

QString otherAccountHoldingLock(int fd) {
    const uid_t self = ::geteuid();
    for (const pid_t pid : flockHolders(fd)) {
        if (pid <= 0)
            continue;  // outside this PID namespace: nothing to tell
        if (const std::optional<uid_t> uid = userOf(pid)) {
            if (*uid != self)
                return QStringLiteral("process %1 of %2").arg(pid).arg(accountOf(*uid));
            continue;
        }
        // /proc hides the process (hidepid): this user may signal every process
        // that runs with its user ID as real or saved one.
        if (::kill(pid, 0) != 0 && errno == EPERM)
            return QStringLiteral(
                       "process %1 of another account (/proc does not show this user "
                       "which)")
                .arg(pid);
    }
    return {};
}

}  // namespace mirel::desktop
