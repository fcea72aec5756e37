#pragma once

#include <memory>
#include <string>
#include <vector>

namespace mirel::extension {

// Where the installed helper keeps what a member of its group must not change.
// The installed helper runs with its member's uid, so a folder of the member's
// would let the member rewrite the DNS snapshot that a restore writes back with
// raised capabilities. It uses instead a folder of root's alone (mode 0700),
// made by scripts/install-helper, reached only with CAP_DAC_OVERRIDE raised
// around each access, and it takes no other folder from its command line or
// environment. As root, and when not installed, the helper keeps its usual
// folders.
inline constexpr const char* kInstalledStateDirectory = "/var/lib/velmora-tunnel";

// Whether this process holds privileges its user does not: the file
// capabilities of the installed helper (the kernel's secure-execution flag,
// as for secure_getenv), and not root.
bool runsWithFileCapabilities();

// The calling thread's network namespace as the helper's file names tell it: the
// namespace's inode, "0" when /proc is not there (one file for all).
std::string networkNamespaceId();

// The file `stem` + `suffix` of the user `uid` in this process's network
// namespace, e.g. "dns-snapshot.1000.4026531840.json": the installed helpers
// of every member and namespace share the one folder.
std::string installedStateFileName(const std::string& stem, unsigned uid,
                                   const std::string& suffix);

// A file `stem`.UID.NETNS`suffix` in kInstalledStateDirectory
// (installedStateFileName).
struct installedStateFile {
    std::string name;
    std::string netns;  // the network namespace it was kept for
};

// The files `stem`.UID.NETNS`suffix` in kInstalledStateDirectory that the
// installed helpers of any user kept, in any network namespace, sorted by
// name; the caller holds CAP_DAC_OVERRIDE raised. Root's restore puts back
// what a member's killed helper kept in its namespace, and judges the others.
std::vector<installedStateFile> installedStateFiles(const std::string& stem,
                                                    const std::string& suffix);

// Where the installed helper run by `uid` in this network namespace keeps the
// floor of its sealing counters.
std::string installedCounterFloorPath(unsigned uid);

// CAP_DAC_OVERRIDE raised on the calling thread for as long as the returned
// object lives: the one way into kInstalledStateDirectory. Create, hold and
// drop it on one thread.
std::shared_ptr<void> reachInstalledState();

// Whether `folder` is kInstalledStateDirectory itself, however it is named (a
// slash after it, as a shell completes it, "." or "//" on the way): root's
// restore there puts back what the members' installed helpers kept too.
bool isInstalledStateDirectory(const std::string& folder);

// Checks that `directory` is a directory (not a symbolic link) that root owns
// and no one else may reach; the caller holds CAP_DAC_OVERRIDE raised. Empty
// when it is, else why, with the command that makes it when it is missing.
std::string checkInstalledStateDirectory(const std::string& directory);

}  // namespace mirel::extension
