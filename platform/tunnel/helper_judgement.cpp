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
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// A name from the user database as one shell word that means just that name.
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

ActivationOutcome judgeHelper(const HelperFacts& facts) {
    ActivationOutcome outcome;
    outcome.helperPath = facts.path;
    if (facts.path.empty() || !facts.regularFile) {
        outcome.result = ActivationResult::Failed;
        outcome.error = "the tunnel helper " + facts.wanted + " is not installed";
        outcome.grantCommand = kHelperInstallCommand;
        return outcome;
    }
    if (!facts.runnable) {
        if (facts.groupMayRun && !facts.inGroupNow && !facts.userName.empty() &&
            !facts.groupName.empty()) {
            outcome.result = ActivationResult::NotPermitted;
            outcome.error = facts.inGroupDatabase
                                ? facts.userName + " joined the group " + facts.groupName + " of " +
                                      facts.path + " after this login began"
                                : facts.userName + " is not in the group " + facts.groupName +
                                      " that may run " + facts.path;
            outcome.grantCommand =
                "sudo usermod -aG " + shellWord(facts.groupName) + " " + shellWord(facts.userName);
            return outcome;
        }
        outcome.result = ActivationResult::Failed;
        outcome.error = "the tunnel helper " + facts.path + " is not executable";
        outcome.grantCommand = kHelperInstallCommand;
        return outcome;
    }
    if (facts.asRoot || facts.netAdminCapability) {
        outcome.result = ActivationResult::Completed;
        return outcome;
    }
    outcome.result = ActivationResult::NeedsApproval;
    outcome.error = "the tunnel helper " + facts.path + " lacks CAP_NET_ADMIN";
    outcome.grantCommand = kHelperInstallCommand;
    return outcome;
}

}  // namespace mirel::platform
