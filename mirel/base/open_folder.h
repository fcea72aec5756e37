#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "mirel/base/unique_fd.h"

namespace mirel {

// A folder opened once, with the path it was opened at. Its files are made,
// reopened, renamed and removed relative to the descriptor (openat, renameat,
// unlinkat), so a later rename of the folder, or a link put in its place,
// sends none of them elsewhere. The path is what log lines and records name.
// Immutable once made; shared by the files kept in it.
class OpenFolder {
  public:
    // Opens the folder at the absolute `path` as the kernel resolves it (links
    // followed: a caller that judged the path opens what it judged). Never
    // null: a folder that cannot be opened has no descriptor and an error.
    static std::shared_ptr<const OpenFolder> open(const std::string& path);

    OpenFolder(std::string path, UniqueFd fd, int error = 0)
        : path_(std::move(path)), fd_(std::move(fd)), error_(error) {}

    bool isOpen() const { return static_cast<bool>(fd_); }
    // The descriptor; -1 when the folder could not be opened.
    int fd() const { return fd_.get(); }
    // The errno of the failed open; 0 when open.
    int error() const { return error_; }
    const std::string& path() const { return path_; }
    // The path that names `name` in this folder, for log lines and records.
    std::string pathOf(std::string_view name) const;

  private:
    const std::string path_;
    const UniqueFd fd_;
    const int error_;
};

}  // namespace mirel
