/*
 * Tracks the helper process this program started in a one-line file, so that a later run can tell
 * whether that exact process still runs. HelperProcessIdentity::of reads a pid's command name and
 * start ticks from /proc; write() stores "<pid> <ticks> <name>" through a temporary file and
 * rename; liveHelper() reads the line back through readRecord, parses it and compares it with of()
 * for that pid, removing the record when they differ. The ownership methods take or probe an
 * exclusive lock on path_ plus ".lock", kept in ownership_.
 */
#include "platform/tunnel/linux/helper_run_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

#include "mirel/base/fd_write.h"
#include "mirel/base/file_lock.h"
#include "mirel/base/unique_fd.h"

namespace mirel::platform {

namespace {

// The record's own line: "<pid> <start ticks> <name>". Anything longer is no record of ours.
constexpr std::size_t kMaxRecordBytes = 128;

// Only text that is wholly one in-range number parses: "", "12a", " 12" and overflow give nullopt.
// A leading '-' parses for signed types, so callers check the sign.
template <typename Number>
std::optional<Number> wholeNumber(std::string_view text) {
    Number value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The record file's text; std::nullopt when there is none. Whatever sits at the
// path, the read never waits (a FIFO) and never takes more than the record's size.
std::optional<std::string> readRecord(const std::string& path, bool& present) {
    present = false;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        // Any failure other than ENOENT, such as a symbolic link refused by O_NOFOLLOW, still
        // means something sits at the path.
        present = errno != ENOENT;
        return std::nullopt;
    }
    present = true;
    struct stat info {};
    // One byte over the limit lets a single read spot a file that is too long: 129 bytes read
    // means no record.
    std::string text(kMaxRecordBytes + 1, '\0');
    ssize_t n = -1;
    // Only a regular file is read; anything else leaves n at -1 and gives nullopt, with present
    // still true.
    if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode))
        while ((n = ::read(fd.get(), text.data(), text.size())) < 0 && errno == EINTR) {
        }
    if (n <= 0 || std::size_t(n) > kMaxRecordBytes)
        return std::nullopt;
    text.resize(std::size_t(n));
    return text;
}

}  // namespace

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
        // An unparsable starttime becomes 0, which is refused below, as is a line with fewer than
        // 22 fields.
        if (index == 22)
            identity.startTicks = wholeNumber<std::uint64_t>(field).value_or(0);
    }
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
    // E.g. pid 4321, 9876 ticks and name "my helper" give "4321 9876 my helper\n"; blanks in the
    // name survive because liveHelper() takes everything after the second blank.
    const std::string text = std::to_string(identity.pid) + " " +
                             std::to_string(identity.startTicks) + " " + identity.name + "\n";
    const bool written = writeAll(fd, text);
    ::close(fd);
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

bool HelperRunRecord::holdOwnership() {
    if (path_.empty())
        return false;
    if (ownership_)
        return true;
    int error = 0;
    ownership_ = lockExclusively(lockPath(), true, error);
    return bool(ownership_);
}

void HelperRunRecord::releaseOwnership() {
    if (!ownership_)
        return;
    // The record goes while the lock is still held, so whoever takes the lock next finds no record
    // of this run.
    clear();
    ownership_.reset();
}

bool HelperRunRecord::ownedElsewhere() const {
    if (path_.empty() || ownership_)
        return false;
    int error = 0;
    // Only EWOULDBLOCK counts as held elsewhere; any other failure reads as not owned.
    lockExclusively(lockPath(), false, error);
    return error == EWOULDBLOCK;
}

std::optional<HelperProcessIdentity> HelperRunRecord::liveHelper() const {
    if (path_.empty())
        return std::nullopt;
    bool present = false;
    const auto text = readRecord(path_, present);
    std::optional<HelperProcessIdentity> recorded;
    if (text && !text->empty() && text->back() == '\n') {
        // Exactly the line write() makes: two numbers and the name, one blank apart.
        const std::string_view line(text->data(), text->size() - 1);
        const auto first = line.find(' ');
        const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second != std::string_view::npos) {
            const auto pid = wholeNumber<pid_t>(line.substr(0, first));
            const auto ticks =
                wholeNumber<std::uint64_t>(line.substr(first + 1, second - first - 1));
            // The sign is checked because wholeNumber<pid_t> accepts negative text.
            if (pid && *pid > 0 && ticks)
                recorded =
                    HelperProcessIdentity{*pid, *ticks, std::string(line.substr(second + 1))};
        }
    }
    if (!recorded) {
        if (present)
            clear();
        return std::nullopt;
    }
    const auto now = HelperProcessIdentity::of(recorded->pid);
    // A reused pid differs in start ticks or name, so the record is dropped rather than naming
    // another process as the helper.
    if (!now || !(*now == *recorded)) {
        clear();
        return std::nullopt;
    }
    return now;
}

}  // namespace mirel::platform
