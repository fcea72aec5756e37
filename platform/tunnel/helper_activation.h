#pragma once

#include <functional>
#include <memory>
#include <string>

namespace mirel::platform {

// In place of the system-extension activation request: whether the tunnel
// helper program is installed and may create tun devices.
enum class ActivationResult {
    Completed,       // installed and able: root, or CAP_NET_ADMIN in its file capabilities
    NeedsApproval,   // runnable but without that capability: `grantCommand` reinstalls it
    NotPermitted,    // installed for a group this user is not in: `grantCommand` adds the
                     // user, whose next desktop login then has the group
    Failed,          // missing, or not a program this user can run: `grantCommand` installs it
    AwaitsNewLogin,  // the group database lists the user in the helper's group, but this
                     // desktop login began before: only a new one gives it; no command
};

// The supported install from a source folder: root-owned, one group may run it,
// CAP_NET_ADMIN on that file alone. Run from that folder.
inline constexpr const char* kHelperInstallCommand = "sudo bash scripts/install-helper";

// How this program was installed, which decides the step that (re)installs its
// helper. Both empty: not known, the command above.
struct HelperInstall {
    std::string sourceFolder;  // run from a build tree of this source folder
    std::string prefix;        // installed by scripts/install under this prefix
};

// The command that installs the helper for `install`: the source folder's
// scripts/install-helper by its absolute path (it works from any folder), or for
// an installed program its installer again, which its administrator runs in the
// source folder it came from.
std::string helperInstallCommand(const HelperInstall& install);

struct ActivationOutcome {
    ActivationResult result = ActivationResult::Failed;
    std::string helperPath;         // the program that was judged
    std::string grantCommand;       // all but Completed and AwaitsNewLogin: the one command
                                    // that mends it
    std::string error;              // all but Completed: why, for the log
    bool installedProgram = false;  // an installed program's: its administrator mends it
};

// What the judgement rests on, read from the system by the activator.
struct HelperFacts {
    std::string wanted;               // the path or name the program looks for
    std::string path;                 // where the helper was found; empty when nowhere
    bool regularFile = false;         // `path` names a regular file
    bool runnable = false;            // this process may execute it
    bool asRoot = false;              // the helper will run as root
    bool netAdminCapability = false;  // CAP_NET_ADMIN permitted and effective in its file
    bool groupMayRun = false;         // its mode lets its group, and nobody else, execute it
    bool inGroupNow = false;          // its group is one of this process's groups
    bool inGroupDatabase = false;     // the group database lists the user in its group
    std::string userName;             // this process's user
    std::string groupName;            // the file's group
    HelperInstall install;            // how this program was installed
};

// The outcome for those facts: which case holds and what the user runs to mend it.
// A name that is not a plain word is quoted for the shell in the command.
ActivationOutcome judgeHelper(const HelperFacts& facts);

class HelperActivator {
  public:
    virtual ~HelperActivator() = default;
    // Judges the helper now. Never throws.
    virtual ActivationOutcome activate() = 0;
};

// Judges `helperPath` (an absolute path, or a name looked up in PATH); `asRoot`
// tells whether the helper will run as root (then no capability is needed);
// `install` how this program was installed, for the command that mends it.
std::unique_ptr<HelperActivator> createHelperActivator(std::string helperPath, bool asRoot,
                                                       HelperInstall install = {});

}  // namespace mirel::platform
