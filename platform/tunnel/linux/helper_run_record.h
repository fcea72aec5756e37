#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "mirel/base/unique_fd.h"

namespace mirel::platform {

// The identity of a helper process that outlives a pid reuse: its process id,
// its start time in clock ticks since boot and its command name, as /proc tells.
struct HelperProcessIdentity {
    pid_t pid = 0;
    std::uint64_t startTicks = 0;
    std::string name;

    // The identity of the live process `pid`; std::nullopt when it has gone.
    static std::optional<HelperProcessIdentity> of(pid_t pid);
    bool operator==(const HelperProcessIdentity&) const = default;
};

// A small owner-only file naming the helper that this program runs, so a later
// run finds a helper an earlier one left behind (the program was killed while
// the helper would not stop). Not thread-safe; the tunnel manager serialises it.
class HelperRunRecord {
  public:
    explicit HelperRunRecord(std::string path) : path_(std::move(path)) {}

    // Records `identity` (replacing the file atomically); false when it cannot.
    bool write(const HelperProcessIdentity& identity) const;
    // Removes the record; a missing one is fine.
    void clear() const;
    // The recorded helper when it still runs as the same process; a record that
    // names a process that has gone (or a reused pid) is removed, and so is
    // anything at the path that is not a line as write() makes it (read without
    // waiting, at most a record's size: a FIFO or a huge file there stalls nothing).
    std::optional<HelperProcessIdentity> liveHelper() const;

    // While a program runs the recorded helper it holds an exclusive lock on a
    // file beside the record (the kernel lets go of it when the program ends):
    // a record whose lock another program holds names the helper of a copy
    // that still runs, never one an earlier run left behind.
    // Takes the lock without waiting; false when another program holds it.
    bool holdOwnership();
    // Removes the record and lets go of the lock.
    void releaseOwnership();
    // Whether another program (or another record object) holds the lock now.
    bool ownedElsewhere() const;

    const std::string& path() const { return path_; }

  private:
    std::string lockPath() const { return path_ + ".lock"; }

    std::string path_;
    UniqueFd ownership_;
};

}  // namespace mirel::platform
