#pragma once

#include <chrono>
#include <string>

#include "mirel/base/unique_fd.h"

namespace mirel::extension {

// The one tunnel helper of a network namespace: an exclusive lock on a file
// named after the namespace, held from just before the tunnel is set up until
// the process ends (the kernel lets go of it however the process ends; a file
// that a killed helper left is simply locked again by the next). The
// restore-only mode takes it too, so DNS servers a running helper changed are
// never put back under it; it waits a little for a helper on its way out,
// which puts back its own first, or is gone and leaves them to the restore.
//
// The file lives where no one but the helper's own kind can create or lock it:
// the installed helper uses its folder of root's alone (installed_state.h,
// reached with CAP_DAC_OVERRIDE raised); root uses that folder when an install
// made it (reached the same way: the file may be a member's), and then also
// the file in /run/velmora-tunnel when that folder is there (a helper root
// started before the install holds its guard there), else only
// /run/velmora-tunnel (made root-only); any other user a folder
// of their own ($XDG_RUNTIME_DIR/velmora-tunnel when that is the user's and
// owner-only, else the DNS state folder).
// Names in /tmp or in the abstract socket namespace would be anyone's to take
// first.
class helperRunGuard {
  public:
    enum class State {
        Held,    // this process is the namespace's one helper
        Busy,    // another helper holds it
        Failed,  // the guard cannot be taken: error() says why
    };

    // Tries to take the guard, for up to `wait` while another holds it.
    explicit helperRunGuard(std::chrono::milliseconds wait = {});
    // Lets go of the guard (as release()).
    ~helperRunGuard();
    helperRunGuard(const helperRunGuard&) = delete;
    helperRunGuard& operator=(const helperRunGuard&) = delete;

    State state() const { return state_; }
    // Why the guard is not held; empty when it is.
    const std::string& error() const { return error_; }
    // Removes the guard's file and lets go of the lock; for a process that
    // ends without running destructors. Nothing when it is not held.
    void release();

    // The folder of this process's guard files, as described above.
    static std::string directory();

  private:
    // Locks the guard file at `path` (made when missing), waiting until
    // `deadline` while another holds it; `error` says why when not Held.
    static State lockGuardFile(const std::string& path,
                               std::chrono::steady_clock::time_point deadline, UniqueFd& lock,
                               std::string& error);

    State state_ = State::Failed;
    std::string error_;
    std::string path_;
    bool installed_ = false;  // the file is reached with CAP_DAC_OVERRIDE raised
    UniqueFd lock_;
    // Root's run-folder guard, also held by root where an install made the
    // installed folder (see the constructor); empty otherwise.
    std::string rootRunPath_;
    UniqueFd rootRunLock_;
};

}  // namespace mirel::extension
