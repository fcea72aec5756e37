#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "mirel/model/cloud_holders.h"

namespace mirel {

// What one log-file upload did.
struct logUploadOutcome {
    bool uploaded = false;
    std::string uploadError;  // set when the upload failed (the file is kept)
    bool cleaned = false;
    std::string cleanError;   // set when the shipped bytes could not be removed
    std::uint64_t bytes = 0;  // bytes shipped
};

// One file of the periodic log upload: ships the bytes the file holds now (as
// one dated object, through holder.uploadFile with `kind`, "sdk" or "app") and
// after a successful upload removes exactly those bytes, so lines the loggers
// append meanwhile stay for the next upload. Writes the upload task's log lines
// for `kind` ("... cannot send sdk log to kesto server due to -- ...", "...
// successfully clean sdk log file", ...). Never throws. The caller checks
// holder.hasClient() first and skips the tick without one.
logUploadOutcome uploadLogFile(kestoHolder& holder, const std::string& path,
                               const std::string& kind);

// The file a path named when it was read (it stays the same file while
// lines are appended; a log file cut back to its cap is a new one).
struct fileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const fileIdentity&) const = default;
};

// Removes the first `count` bytes of the file at `path`, keeping every byte
// after them, under an exclusive flock(2) that the loggers' writes respect
// (LogFile::append). A file now shorter than `count`, or no longer the file
// `copied` names (cut back to its size cap meanwhile), is left as it is: the
// shipped lines it still holds go out again rather than unshipped ones being lost.
// Returns an error text, empty on success. Must not be called while the caller
// could itself be waiting to log into that file.
std::string removeLeadingBytes(const std::string& path, std::uint64_t count,
                               std::optional<fileIdentity> copied = std::nullopt);

}  // namespace mirel
