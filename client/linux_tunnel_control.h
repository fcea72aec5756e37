#pragma once

#include <QString>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/tunnel_control.h"
#include "platform/dns/helper_dns_backend.h"

namespace mirel::client {

// The Linux layers of the main window's tunnel control, owned together: the
// configuration store in the user's config directory, the tunnel connection
// over the helper program (events hop to the main thread), the helper's
// activation check, and DNS through the running helper with its restore-only
// mode as the fallback. Main thread only; outlives every main window.
class LinuxTunnelControl {
  public:
    struct Options {
        // The helper program and any arguments before its own (for example
        // "ip netns exec NAME" in tests); empty: findTunnelHelper's.
        std::vector<std::string> helperCommand;
        // Extra arguments for the helper (log directory, DNS state directory).
        std::vector<std::string> helperArguments;
        std::string configurationStorePath;  // empty: the user's config directory
        std::string runRecordPath;           // empty: no record of the running helper
        std::chrono::milliseconds stopTimeout{10000};
        std::chrono::milliseconds dnsTimeout{5000};
        // Whether the helper runs as root (no capability needed).
        bool helperAsRoot = false;
        // How this program was installed, for the command that mends its helper.
        platform::HelperInstall install;
    };

    explicit LinuxTunnelControl(Options options);
    ~LinuxTunnelControl();

    TunnelControl& control() { return *control_; }
    // Runs the helper's restore-only mode: puts back DNS servers a helper kept
    // and could not restore (it was killed, or both programs crashed). Empty on
    // success, else why.
    std::string restoreLeftDns();

    // $VELMORA_TUNNEL when it is an absolute path; else VelmoraTunnel beside the
    // program in `programDir`; in a build tree, as root, the tree's own helper;
    // else the name, looked up on PATH at each use. A build copy never has the
    // capability (scripts/install-helper gives it to the installed copy alone),
    // so an unprivileged user of a build tree runs the installed helper.
    static std::string findTunnelHelper(const QString& programDir, bool asRoot);
    // Read from where the program in `programDir` runs: a build tree names its
    // source folder in its CMake cache; an install by scripts/install has
    // PREFIX/bin/VelmoraClient with PREFIX/share/velmoraclient/config.json.
    static platform::HelperInstall programInstall(const QString& programDir);

  private:
    Options options_;
    std::vector<std::string> restoreCommand_;
    std::unique_ptr<platform::TunnelConfigurationStore> store_;
    std::unique_ptr<platform::TunnelConnection> connection_;
    std::unique_ptr<platform::HelperActivator> activator_;
    std::unique_ptr<platform::HelperDnsBackend> dns_;
    std::unique_ptr<TunnelControl> control_;
};

}  // namespace mirel::client
