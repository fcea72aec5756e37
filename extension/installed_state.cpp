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
    return ::getauxval(AT_SECURE) != 0 && ::geteuid() != 0;
}

std::string networkNamespaceId() {
    struct stat ns {};
    const unsigned long long netns = ::stat("/proc/thread-self/ns/net", &ns) == 0
                                         ? static_cast<unsigned long long>(ns.st_ino)
                                         : 0;
    return std::to_string(netns);
}

std::string installedStateFileName(const std::string& stem, unsigned uid,
                                   const std::string& suffix) {
    return stem + "." + std::to_string(uid) + "." + networkNamespaceId() + suffix;
}

std::vector<std::string> installedStateFilesOfThisNamespace(const std::string& stem,
                                                            const std::string& suffix) {
    const std::string head = stem + ".", tail = "." + networkNamespaceId() + suffix;
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(kInstalledStateDirectory, error), end;
         !error && it != end; it.increment(error)) {
        const auto& entry = *it;
        const std::string name = entry.path().filename().string();
        if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const std::string uid = name.substr(head.size(), name.size() - head.size() - tail.size());
        if (uid.size() <= 10 &&
            std::all_of(uid.begin(), uid.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            entry.symlink_status().type() == std::filesystem::file_type::regular)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string installedCounterFloorPath(unsigned uid) {
    return std::string(kInstalledStateDirectory) + "/" +
           installedStateFileName("nonce-floor", uid, "");
}

std::shared_ptr<void> reachInstalledState() {
    return std::make_shared<platform::RaisedCapabilities>(
        std::initializer_list<int>{CAP_DAC_OVERRIDE});
}

std::string checkInstalledStateDirectory(const std::string& directory) {
    struct stat st {};
    if (::lstat(directory.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return "the state directory " + directory +
                   " is missing: install the helper with sudo bash scripts/install-helper";
        return "cannot inspect " + directory + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode))
        return directory + " is not a directory";
    if (st.st_uid != 0 || (st.st_mode & 077) != 0)
        return directory + " must belong to root and be closed to everyone else (run sudo bash " +
               "scripts/install-helper)";
    return {};
}

}  // namespace mirel::extension
