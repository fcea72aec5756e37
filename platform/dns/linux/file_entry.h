#pragma once

#include <optional>
#include <string>

namespace mirel::platform {

// What sits at one path of the file system, as the resolv.conf backend keeps
// it and puts it back: nothing, a symbolic link (its target text, which may
// name a file that is missing now), or a regular file (its bytes and mode).
struct fileEntry {
    enum class Kind { Missing, Link, File };
    Kind kind = Kind::Missing;
    // Link: the link's own text, never resolved.
    std::string linkTarget;
    // File: its bytes. Link: the bytes read through it (empty when its target is missing).
    std::string bytes;
    // File: its permission bits; std::nullopt keeps those of what is there when
    // it is put back (0644 for a new file). Link: those of its target, if any.
    std::optional<unsigned> mode;
};

// Reads what is at `path` without following a link at `path` itself. Empty on
// success, else why (`out` unchanged): unreadable, too large, neither a
// regular file nor a link.
[[nodiscard]] std::string readFileEntry(const std::string& path, fileEntry& out);

// Makes `path` hold `entry`, replacing what is there at once (a new file or
// link renamed over it), so a reader sees the old or the new whole and a crash
// leaves one of them. What it puts there gets the owner of what it replaces
// (or the folder's). Only where `path` is a mount point, which a rename cannot
// replace, is a file's text written into the mounted file itself. Empty on
// success, else why; a failure leaves what was there untouched (but for that
// in-place write). Raises CAP_DAC_OVERRIDE around the writes in the folder and
// CAP_CHOWN around the change of owner, when the thread holds them permitted.
[[nodiscard]] std::string putFileEntry(const std::string& path, const fileEntry& entry);

}  // namespace mirel::platform
