#pragma once

#include <QSettings>
#include <memory>

#include "client/app_delegate.h"
#include "client/core_agent.h"
#include "client/linux_tunnel_control.h"
#include "client/shell_settings.h"
#include "platform/desktop/desktop_services.h"
#include "platform/desktop/instance_guard.h"
#include "platform/desktop/linux/legacy_files.h"
#include "platform/desktop/linux/posix_termination_signals.h"

namespace mirel::client {

// Everything the VelmoraClient program is, on this machine's layers: desktop
// services, settings, the process-wide agent, the tunnel control and the
// application delegate, in that order of making (and the reverse of ending).
// The program's entry point makes one; so does the desktop demo driver, which
// then works the windows like a user. Make it after the QApplication, on the
// main thread.
class VelmoraProgram {
  public:
    // `instance`: the claimed single-instance guard, whose re-opens bring the
    // current window forward (may be null). It must outlive the program.
    explicit VelmoraProgram(desktop::InstanceGuard* instance);
    ~VelmoraProgram();

    // Queues the launch sequence of the application delegate.
    void launch();

    AppDelegate& delegate() { return *delegate_; }
    LinuxTunnelControl& tunnel() { return *tunnel_; }

  private:
    // The earlier build's settings password and start at login, once the
    // services exist.
    void adoptLegacySettings();

    const ShellSettings shell_;
    // Before anything opens them: files an earlier build kept under its former
    // identifier take the current names.
    const desktop::LegacyMove legacy_;
    desktop::DesktopServices services_;
    QSettings settings_;
    // The process-wide agent of the core, through its exported operations.
    CoreAgent agent_;
    std::unique_ptr<LinuxTunnelControl> tunnel_;
    std::unique_ptr<AppDelegate> delegate_;
    desktop::PosixTerminationSignals termination_;
};

}  // namespace mirel::client
