#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extension/state_origin.h"
#include "platform/dns/dns_backend.h"

namespace mirel::extension {

// The helper's side of the DNS override: answers the DNS lines of its input
// (platform/dns/dns_request_line.h) on the system's DNS backend, and keeps what
// it replaces so it can always be put back.
//
// Before the first change of a service it writes that service's whole DNS
// state to a snapshot file (owner-only, in the helper's state directory,
// flushed to disk); a service already in the snapshot is not captured again,
// so repeated overrides (a tunnel that reasserts, a helper that died with its
// override in force) never lose the originals. A restore puts the kept state
// back and removes it from the snapshot; the file goes when it is empty.
// Snapshot operations hold an exclusive lock on a file beside it, so a helper
// in restore-only mode and a stopping helper never restore at once. Entries
// are kept per backend: while systemd-resolved is away, what it had stays kept
// (and a restore says so) until a helper that reaches it again puts it back.
// A first change that fails is undone at once and leaves no entry behind.
// The snapshot records its network namespace and when it was first taken: one
// kept in another namespace is neither used nor changed nor put back here, and
// stays kept with every request on it failing with why. One kept in a
// namespace known to be gone (whose number a new one got, or that went with a
// restart) is moved aside to `snapshotPath()`.gone (logged once), and the
// request goes on as if nothing were kept.
//
// Only requests naming an active service (or, for a restore, a kept one) and
// servers that are IP literals are carried out. Not thread-safe.
class dnsOverride {
  public:
    using Log = std::function<void(std::string_view text, bool error)>;

    // Where the snapshot lives.
    struct location {
        std::string directory;
        std::string fileName = "dns-snapshot.json";
        // The installed helper's folder of root's alone (installed_state.h): it
        // is checked, never made, and reached with CAP_DAC_OVERRIDE raised
        // around each access. Otherwise the folder is made (owner-only) on the
        // first change.
        bool rootOnly = false;
    };

    dnsOverride(platform::SystemDnsBackend& backend, std::string stateDirectory, Log log);
    dnsOverride(platform::SystemDnsBackend& backend, location where, Log log);

    // The answer line to `line` when it is a DNS line ("dns ..."); std::nullopt
    // when it is not one (the caller handles it). A line that is no well-formed
    // request is refused with a log line, which goes to `refusal` instead of the
    // log when it is given (a caller that bounds how many such lines it logs).
    std::optional<std::string> handleLine(std::string_view line, std::string* refusal = nullptr);
    // Puts back every kept service. Empty on success, else why (what could not
    // be put back stays kept).
    std::string restoreAll();
    // Judges the snapshot as a restore does and puts nothing back: one kept in
    // a network namespace known to be gone is moved aside (logged once).
    // std::nullopt when nothing stays kept; else where it was kept, This or
    // Another (also for one that cannot be read, with why).
    std::optional<keptNamespace> settle();
    // Whether a snapshot holds something to put back.
    bool active() const;
    // When what is kept was first taken (an earlier helper's snapshot: when
    // its file last changed); std::nullopt when nothing is kept or the
    // snapshot cannot be read.
    std::optional<keptMoment> takenAt() const;

    std::string snapshotPath() const { return where_.directory + "/" + where_.fileName; }

  private:
    std::string set(const std::string& service, const std::vector<std::string>& servers);
    std::string restore(const std::string& service);
    // Whether anything may be kept: false when the folder does not exist.
    bool directoryExists() const;
    // Why what the folder holds is not to be put back: it is not the user's
    // alone (another account made it, or may swap it); empty when it is.
    std::string whyNotTrusted() const;

    platform::SystemDnsBackend& backend_;
    location where_;
    Log log_;
};

// Puts back what each snapshot of `kept` holds, the most recently taken first:
// where helpers replaced the same settings one after another (a second one
// keeps the first one's servers as what was there), the oldest snapshot's
// settings are what remains. Empty when all came back, else why, per file.
std::string restoreNewestFirst(platform::SystemDnsBackend& backend,
                               const std::vector<dnsOverride::location>& kept,
                               const dnsOverride::Log& log);

// Root's restore in kInstalledStateDirectory: the snapshots that the
// installed helpers of members kept in this network namespace (one killed
// with its override in force). Each kept for another namespace is judged on
// the way: moved aside when that namespace is known to be gone, else it stays
// and a log line says why.
std::vector<dnsOverride::location> installedSnapshotsOfThisNamespace(
    platform::SystemDnsBackend& backend, const dnsOverride::Log& log);

// /var/lib/velmora-tunnel for root; otherwise $XDG_STATE_HOME/velmora-tunnel
// (~/.local/state/velmora-tunnel when unset or relative); VELMORA_TUNNEL_STATE_DIR
// overrides both.
std::string defaultDnsStateDirectory();

// The installed helper's snapshot: the file of the user `uid` in this network
// namespace in kInstalledStateDirectory.
dnsOverride::location installedDnsStateLocation(unsigned uid);

// The helper's DNS arguments: "--restore-dns" (put back what a helper kept, then
// exit: the desktop program runs this after a helper died with its override in
// force, and at its own start) and "--dns-state-dir DIR".
struct dnsArguments {
    bool restoreOnly = false;
    // defaultDnsStateDirectory() when not given; the installed helper's own
    // (installedDnsStateLocation) when it runs with file capabilities.
    dnsOverride::location state;
};

// Takes the DNS arguments out of `args`, leaving the others. False with `error`
// set when one is malformed, or when a helper with file capabilities is given
// a state directory (--dns-state-dir, VELMORA_TUNNEL_STATE_DIR).
bool takeDnsArguments(std::vector<std::string>& args, dnsArguments& out, std::string& error);

}  // namespace mirel::extension
