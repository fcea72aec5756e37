#include "mirel/base/fd_write.h"

#include <unistd.h>

#include <cerrno>

namespace mirel {
namespace {

// Hands `data` to `writeSome(bytes, size, done)` (one write call's result, with
// `done` bytes already written) until all of it is written; an interrupted
// call is made again.
template <typename WriteSome>
bool writeEvery(std::string_view data, WriteSome writeSome) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = writeSome(data.data() + done, data.size() - done, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool writeAll(int fd, std::string_view data) {
    return writeEvery(data, [fd](const char* bytes, std::size_t size, std::size_t) {
        return ::write(fd, bytes, size);
    });
}

bool writeAllAt(int fd, std::string_view data, off_t offset) {
    return writeEvery(data, [fd, offset](const char* bytes, std::size_t size, std::size_t done) {
        return ::pwrite(fd, bytes, size, offset + static_cast<off_t>(done));
    });
}

}  // namespace mirel
