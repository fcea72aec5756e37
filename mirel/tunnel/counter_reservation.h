#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mirel/base/open_folder.h"

namespace mirel {

// Keeps the counters that seal tunnel messages above every counter an earlier
// run of the helper may have used, whatever the wall clock does between runs.
//
// Counter values are handed out in ranges, and a range is stored before any of
// its values is used: the end of the latest range is kept in one file (a
// decimal number and a line break; written to a temporary file, flushed to disk
// and renamed over it). A new start never begins below it. A range lost in a
// crash only skips values; it can never repeat one.
//
// The floor is never guessed: a file that exists but cannot be read, or does
// not hold exactly what the writer writes (a truncated, lengthened or garbled
// file), refuses every range. It may have held any 64-bit value, so no start
// value is known to lie above it, and a repeated nonce under a key the
// controller hands out again would expose the traffic; the start fails with
// the file's name until someone repairs or removes it. A missing file is a
// first run. Ranges end below 2^64-1: a counter never wraps.
//
// One object serves every peer of one tunnel start; the ranges it hands out
// never overlap. Thread-safe.
class counterReservation {
  public:
    // 2^32 values per range: at a million sealed messages a second the file is
    // written about once an hour.
    static constexpr std::uint64_t kDefaultRange = std::uint64_t{1} << 32;
    // No counter reaches this value: the end of every range is at most this.
    static constexpr std::uint64_t kEnd = std::numeric_limits<std::uint64_t>::max();

    // Counters `first` to `end` - 1, stored as reserved. Never empty.
    struct range {
        std::uint64_t first = 0;
        std::uint64_t end = 0;
    };

    enum class growth {
        reserved,     // `next` holds the new range
        storeFailed,  // the file could not be written (logged); a later try may work
        exhausted,    // no counter is left below 2^64-1; no try will ever work
    };

    // Held around each access to the file, on the thread that makes it: the
    // installed helper raises there the capability that reaches its folder of
    // root's alone (capabilities belong to threads).
    using fileAccess = std::function<std::shared_ptr<void>()>;

    // `path` is the file; `size` (at least 2) how many values one range covers;
    // `access`, when set, is held around every open, rename and removal.
    explicit counterReservation(std::string path, std::uint64_t size = kDefaultRange,
                                fileAccess access = {});
    // The file `name` in the open `folder`: read, written and renamed there
    // (openat, renameat), whatever the folder's path names later.
    // REQUIRES: `folder` is open.
    counterReservation(std::shared_ptr<const OpenFolder> folder, std::string name,
                       std::uint64_t size = kDefaultRange);

    // The first range of a new peer, from the largest of `clockSeed`, the stored
    // end and the end of this object's earlier ranges. std::nullopt, with the
    // reason in `error`, when the stored floor cannot be read, the range cannot
    // be stored or no counter is left.
    std::optional<range> reserveFirst(std::uint64_t clockSeed, std::string& error);

    // The range after a peer's current one, which ends at `end`: it starts at
    // `end` when no other peer reserved since, else after the latest range.
    // REQUIRES: `end` is the end of a range this object handed out.
    [[nodiscard]] growth reserveAfter(std::uint64_t end, range& next);

    std::uint64_t size() const { return size_; }
    const std::string& path() const { return path_; }

  private:
    // Reads the stored end: 0 when there is no file, std::nullopt (and `error`)
    // when the file exists but is not a floor this class wrote. Needs mutex_.
    std::optional<std::uint64_t> storedEnd(std::string& error) const;
    // Stores `end`; false (and `error`) when it did not reach the disk. Needs mutex_.
    bool store(std::uint64_t end, std::string& error);

    // Where names are taken from: the open folder's descriptor, or AT_FDCWD.
    int base() const;

    const std::shared_ptr<const OpenFolder> folder_;  // null: `name_` is a path
    const std::string name_;
    const std::string path_;  // for the log lines
    const std::uint64_t size_;
    const fileAccess access_;
    mutable std::mutex mutex_;
    bool read_ = false;         // guarded by mutex_: the file's floor is taken into end_
    std::uint64_t end_ = 0;     // guarded by mutex_: end of the latest range stored
    bool storeFailed_ = false;  // guarded by mutex_: logs a failing file once per streak
};

}  // namespace mirel
