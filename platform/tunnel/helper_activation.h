#pragma once

#include <functional>
#include <memory>
#include <string>

namespace mirel::platform {

// In place of the system-extension activation request: whether the tunnel
// helper program is installed and may create tun devices.
enum class ActivationResult {
    Completed,      // installed and able: root, or CAP_NET_ADMIN in its file capabilities
    NeedsApproval,  // installed without that capability; `grantCommand` grants it
    Failed,         // the program is missing or not executable; `error` says why
};

struct ActivationOutcome {
    ActivationResult result = ActivationResult::Failed;
    std::string helperPath;    // the program that was judged
    std::string grantCommand;  // NeedsApproval: the one command that grants the capability
    std::string error;         // Failed: why
};

class HelperActivator {
  public:
    virtual ~HelperActivator() = default;
    // Judges the helper now. Never throws.
    virtual ActivationOutcome activate() = 0;
};

// Judges `helperPath` (an absolute path, or a name looked up in PATH); `asRoot`
// tells whether the helper will run as root (then no capability is needed).
std::unique_ptr<HelperActivator> createHelperActivator(std::string helperPath, bool asRoot);

}  // namespace mirel::platform
