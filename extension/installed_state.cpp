/*
 * Names, lists and checks the files that the helper running with file capabilities keeps in its
 * root-only state folder. A file name joins a stem, the user id and the network-namespace inode.
 * installedStateFileName builds such a name, and installedStateFiles parses names back out of a
 * directory listing, keeping only well-formed regular files. reachInstalledState returns a scoped
 * raise of CAP_DAC_OVERRIDE, which callers hold around the folder check and around every access to
 * the folder. isInstalledStateDirectory tells whether a folder given on the command line is that
 * same folder, by device and inode.
 */
#include "extension/installed_state.h"

#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/privileges/linux/raised_capabilities.h"

namespace mirel::extension {

bool runsWithFileCapabilities() {
    // The kernel sets AT_SECURE when exec gave the process privileges its caller lacked. An
    // effective uid of 0 is excluded, so root running the same file counts as not installed.
    return ::getauxval(AT_SECURE) != 0 && ::geteuid() != 0;
}

std::string networkNamespaceId() {
    // stat follows /proc/thread-self/ns/net to the namespace's own inode.
    struct stat ns {};
    // If stat fails the id is 0, so every process without /proc shares one ".0" name.
    const unsigned long long netns = ::stat("/proc/thread-self/ns/net", &ns) == 0
                                         ? static_cast<unsigned long long>(ns.st_ino)
                                         : 0;
    return std::to_string(netns);
}

std::string installedStateFileName(const std::string& stem, unsigned uid,
                                   const std::string& suffix) {
    // For stem "nonce-floor", uid 1000, namespace 4026531840 and an empty suffix, this gives
    // "nonce-floor.1000.4026531840".
    return stem + "." + std::to_string(uid) + "." + networkNamespaceId() + suffix;
}

std::vector<installedStateFile> installedStateFiles(const std::string& stem,
                                                    const std::string& suffix) {
    // Twenty digits is as many as an unsigned long long can hold.
    const auto isNumber = [](const std::string& text) {
        return !text.empty() && text.size() <= 20 &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string head = stem + ".";
    std::vector<installedStateFile> files;
    std::error_code error;
    // An error while opening or advancing the iterator ends the loop quietly, so a missing or
    // unreadable folder yields an empty list.
    for (std::filesystem::directory_iterator it(kInstalledStateDirectory, error), end;
         !error && it != end; it.increment(error)) {
        const auto& entry = *it;
        const std::string name = entry.path().filename().string();
        // The strict `<=` makes sure something lies between the head and the suffix. It also keeps
        // the suffix comparison from underflowing on short names.
        if (name.size() <= head.size() + suffix.size() || name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string middle =
            name.substr(head.size(), name.size() - head.size() - suffix.size());
        // For "dns-snapshot.1000.4026531840.json" with suffix ".json", middle is
        // "1000.4026531840". A second dot lands in netns and then fails isNumber.
        const auto dot = middle.find('.');
        if (dot == std::string::npos)
            continue;
        const std::string uid = middle.substr(0, dot), netns = middle.substr(dot + 1);
        // Ten digits covers a 32-bit uid. symlink_status does not follow links, so links,
        // directories and other file types are skipped.
        if (uid.size() <= 10 && isNumber(uid) && isNumber(netns) &&
            entry.symlink_status().type() == std::filesystem::file_type::regular)
            files.push_back({name, netns});
    }
    // Names are compared as strings, so "x.10.1" sorts before "x.9.1".
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return files;
}

std::string installedCounterFloorPath(unsigned uid) {
    return std::string(kInstalledStateDirectory) + "/" +
           installedStateFileName("nonce-floor", uid, "");
}

// The shared_ptr<void> hides the type, but it still destroys a RaisedCapabilities, which lowers
// the capability when the last copy is gone. main also passes this function itself to
// counterReservation as the way in.
std::shared_ptr<void> reachInstalledState() {
    return std::make_shared<platform::RaisedCapabilities>(
        std::initializer_list<int>{CAP_DAC_OVERRIDE});
}

bool isInstalledStateDirectory(const std::string& folder) {
    // The folder the path leads to is the one a restore reads.
    struct stat named {};
    struct stat installed {};
    // stat follows links, so a link to the folder, a trailing slash or "." all resolve to the same
    // device and inode. If either stat fails, the answer is false.
    return ::stat(folder.c_str(), &named) == 0 &&
           ::stat(kInstalledStateDirectory, &installed) == 0 && S_ISDIR(named.st_mode) &&
           named.st_dev == installed.st_dev && named.st_ino == installed.st_ino;
}

std::string checkInstalledStateDirectory(const std::string& directory) {
    struct stat st {};
    // lstat does not follow a link, so a link to a directory is reported as "not a directory".
    if (::lstat(directory.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return "the state directory " + directory +
                   " is missing: install the helper with sudo bash scripts/install-helper";
        return "cannot inspect " + directory + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode))
        return directory + " is not a directory";
    // The 077 mask covers every group and other permission bit: mode 0700 passes, while 0750 or
    // 0701 fails.
    if (st.st_uid != 0 || (st.st_mode & 077) != 0)
        return directory + " must belong to root and be closed to everyone else (run sudo bash " +
               "scripts/install-helper)";
    // An empty string means the folder is acceptable.
    return {};
}

}  // namespace mirel::extension
