// Which of the helper's cases holds, and the one command that mends each. Never
// a capability on whatever copy was found: only the supported install.
#include "platform/tunnel/helper_activation.h"

namespace mirel::platform {

namespace {

bool plainName(const std::string& name) {
    if (name.empty() || name.front() == '-')
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '/';
        if (!ok)
            return false;
    }
    return true;
}

// A name from the user database, or a path, as one shell word that means just that.
std::string shellWord(const std::string& name) {
    if (plainName(name))
        return name;
    std::string quoted = "'";
    for (const char c : name) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace

std::string helperInstallCommand(const HelperInstall& install) {
    if (!install.sourceFolder.empty())
        return "sudo bash " + shellWord(install.sourceFolder + "/scripts/install-helper");
    if (!install.prefix.empty())
        return install.prefix == "/usr/local"
                   ? "sudo bash scripts/install"
                   : "sudo bash scripts/install --prefix " + shellWord(install.prefix);
    return kHelperInstallCommand;
}

ActivationOutcome judgeHelper(const HelperFacts& facts) {
    ActivationOutcome outcome;
    outcome.helperPath = facts.path;
    outcome.installedProgram = facts.install.sourceFolder.empty() && !facts.install.prefix.empty();
    const std::string install = helperInstallCommand(facts.install);
    if (facts.path.empty() || !facts.regularFile) {
        outcome.result = ActivationResult::Failed;
        outcome.error = "the tunnel helper " + facts.wanted + " is not installed";
        outcome.grantCommand = install;
        return outcome;
    }
    if (!facts.runnable) {
        if (facts.groupMayRun && !facts.inGroupNow && !facts.userName.empty() &&
            !facts.groupName.empty()) {
            if (facts.inGroupDatabase) {
                // Another usermod would change nothing: the groups of a process
                // come from the login that started the desktop.
                outcome.result = ActivationResult::AwaitsNewLogin;
                outcome.error = facts.userName + " joined the group " + facts.groupName + " of " +
                                facts.path + " after this login began";
                return outcome;
            }
            outcome.result = ActivationResult::NotPermitted;
            outcome.error = facts.userName + " is not in the group " + facts.groupName +
                            " that may run " + facts.path;
            outcome.grantCommand =
                "sudo usermod -aG " + shellWord(facts.groupName) + " " + shellWord(facts.userName);
            return outcome;
        }
        outcome.result = ActivationResult::Failed;
        outcome.error = "the tunnel helper " + facts.path + " is not executable";
        outcome.grantCommand = install;
        return outcome;
    }
    if (facts.asRoot || facts.netAdminCapability) {
        outcome.result = ActivationResult::Completed;
        return outcome;
    }
    outcome.result = ActivationResult::NeedsApproval;
    outcome.error = "the tunnel helper " + facts.path + " lacks CAP_NET_ADMIN";
    outcome.grantCommand = install;
    return outcome;
}

}  // namespace mirel::platform
