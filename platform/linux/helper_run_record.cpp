/*
 * Identifies a helper process by pid, kernel start time and command name so a stored pid cannot be
 * confused with a reused one. of() reads that identity from /proc. write() stores it through a
 * temporary file and rename. liveHelper() reads the record back, compares it with the process now
 * at that pid, and deletes the record when it is unreadable or stale.
 */
#include "platform/linux/helper_run_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace mirel::platform {

std::optional<HelperProcessIdentity> HelperProcessIdentity::of(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(statFile, stat))
        return std::nullopt;
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses, so the
    // fields are counted from the last ')'.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    HelperProcessIdentity identity;
    identity.pid = pid;
    identity.name = stat.substr(open + 1, close - open - 1);
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // Field 3 (state) is the first after comm; starttime is field 22.
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 3 && (field == "Z" || field == "X"))
            return std::nullopt;  // a zombie has ended already
        if (index == 22)
            identity.startTicks = std::stoull(field);
    }
    // Zero means field 22 was never reached.
    if (identity.startTicks == 0)
        return std::nullopt;
    return identity;
}

bool HelperRunRecord::write(const HelperProcessIdentity& identity) const {
    if (path_.empty())
        return false;
    const std::string temporary = path_ + ".new";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // For example "1234 567890 helper name\n". The name runs to the end of the line and may hold
    // blanks.
    const std::string text = std::to_string(identity.pid) + " " +
                             std::to_string(identity.startTicks) + " " + identity.name + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    // rename replaces the record in one step, so a reader sees the old or the new text, never a
    // partial one.
    if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

void HelperRunRecord::clear() const {
    if (!path_.empty())
        ::unlink(path_.c_str());
}

std::optional<HelperProcessIdentity> HelperRunRecord::liveHelper() const {
    if (path_.empty())
        return std::nullopt;
    std::ifstream in(path_);
    HelperProcessIdentity recorded;
    // A malformed record is deleted if the file exists. A missing file just returns nullopt.
    if (!(in >> recorded.pid >> recorded.startTicks) || recorded.pid <= 0) {
        if (in.is_open() || ::access(path_.c_str(), F_OK) == 0)
            clear();
        return std::nullopt;
    }
    std::getline(in >> std::ws, recorded.name);
    const auto now = HelperProcessIdentity::of(recorded.pid);
    // A gone process, or one whose identity differs from the record, makes the record stale.
    if (!now || !(*now == recorded)) {
        clear();
        return std::nullopt;
    }
    return now;
}

}  // namespace mirel::platform
