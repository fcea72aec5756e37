/*
 * Reads request bodies chunk by chunk, from memory or from an open file. Each body keeps its own
 * offset, so a rewind can start over. A file body sends only the size the file had when it was
 * opened.
 */
#include "kesto/body.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kesto {

long StringBody::read(char* buffer, std::size_t size, std::string*) {
    // bytes_.size() - offset_ is what is left; offset_ never passes the size, so this cannot wrap.
    // At the end n is 0, which marks the end of the body.
    const std::size_t n = std::min(size, bytes_.size() - offset_);
    std::memcpy(buffer, bytes_.data() + offset_, n);
    offset_ += n;
    return static_cast<long>(n);
}

std::unique_ptr<FileBody> FileBody::open(const std::string& path, std::string* error) {
    mirel::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        *error = "open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        *error = "stat " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = "open " + path + ": not a regular file";
        return nullptr;
    }
    return std::make_unique<FileBody>(std::move(fd), static_cast<std::int64_t>(info.st_size));
}

long FileBody::read(char* buffer, std::size_t size, std::string* error) {
    // Clamped to the bytes left of the size taken at open: with length_ 10, offset_ 8 and size
    // 4096, want is 2.
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(size), length_ - offset_));
    if (want == 0)
        return 0;
    for (;;) {
        // pread at offset_ leaves the descriptor's own position alone, so rewind only has to reset
        // offset_. A short read returns what came, and the caller asks again.
        const ssize_t n = ::pread(fd_.get(), buffer, want, offset_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = std::string("read: ") + std::strerror(errno);
            return -1;
        }
        if (n == 0) {
            // The file shrank under us: what was promised can no longer be sent.
            *error = "read: file shorter than its size at open";
            return -1;
        }
        offset_ += n;
        return static_cast<long>(n);
    }
}

}  // namespace kesto
