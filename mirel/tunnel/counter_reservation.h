#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace mirel {

// Keeps the counters that seal tunnel messages above every counter an earlier
// run of the helper may have used, whatever the wall clock does between runs.
//
// Counter values are reserved in ranges before they are used: the end of the
// latest reservation is stored in one file (a decimal number; written to a
// temporary file, flushed to disk and renamed over it), and a new start never
// begins below it. A lost reservation only skips values; it can never repeat one.
//
// One object serves every peer of one tunnel start. Thread-safe.
class counterReservation {
  public:
    // 2^32 values per reservation: at a million sealed messages a second the
    // file is written about once an hour.
    static constexpr std::uint64_t kDefaultRange = std::uint64_t{1} << 32;

    // Held around each access to the file, on the thread that makes it: the
    // installed helper raises there the capability that reaches its folder of
    // root's alone (capabilities belong to threads).
    using fileAccess = std::function<std::shared_ptr<void>()>;

    // `path` is the file; `range` (at least 2) how many values one reservation
    // covers; `access`, when set, is held around every open, rename and removal.
    explicit counterReservation(std::string path, std::uint64_t range = kDefaultRange,
                                fileAccess access = {});

    // The first counter of a new peer: the largest of `clockSeed`, the stored end
    // and the end of this object's earlier reservations. The range from it is
    // reserved (stored) before it is returned; a file that cannot be read or
    // written is logged, and the clock and the earlier reservations still hold.
    std::uint64_t startAt(std::uint64_t clockSeed);

    // The counter value at which the caller should call extend() next.
    std::uint64_t extendAt() const;

    // The counter reached `value`: reserves a new range from it when the current
    // reservation is half used, and returns the next extendAt().
    std::uint64_t extend(std::uint64_t value);

  private:
    // Reads the stored end once; 0 when there is none. Needs mutex_.
    std::uint64_t storedEnd();
    // Stores `end` as the reservation's end. Needs mutex_.
    void store(std::uint64_t end);

    const std::string path_;
    const std::uint64_t range_;
    const fileAccess access_;
    mutable std::mutex mutex_;
    bool read_ = false;         // guarded by mutex_
    std::uint64_t end_ = 0;     // guarded by mutex_: end of the latest reservation
    bool storeFailed_ = false;  // guarded by mutex_: logs a failing file once
};

}  // namespace mirel
