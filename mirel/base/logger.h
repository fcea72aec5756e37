#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "mirel/base/open_folder.h"
#include "mirel/base/unique_fd.h"

namespace mirel {

// Log levels of the core; any other value writes nothing.
enum LogLevel : int { LogError = 1, LogInfo = 2, LogDebug = 3 };

// Size a log file never grows past by default. Beyond it the oldest lines go:
// any local user can make the desktop program log (by connecting to its
// loopback port), and a day of tunnel statistics adds megabytes.
inline constexpr std::uint64_t kLogFileCap = std::uint64_t{16} << 20;

// An open log file shared by the loggers of one set. Lines are appended with a
// single write each, so lines of different loggers interleave only whole.
class LogFile {
  public:
    // Opens `name` in `folder` for appending (and reading, to cut it),
    // creating it owner-only (0600), never through a symbolic link (ELOOP).
    // nullptr on failure (errno tells why). The file is kept within `cap` bytes
    // (0: no cap). Every reopen, cut and removal works in the open folder, so
    // a rename of the folder or a link put at its path redirects no line.
    static std::shared_ptr<LogFile> open(std::shared_ptr<const OpenFolder> folder,
                                         const std::string& name, std::uint64_t cap = kLogFileCap);
    // As above, in the folder that `path` names as it is opened now.
    static std::shared_ptr<LogFile> open(const std::string& path, std::uint64_t cap = kLogFileCap);
    // A file without a path keeps no cap.
    explicit LogFile(UniqueFd fd) : fd_(std::move(fd)) {}

    // Appends one line with a single write, holding an exclusive flock(2) on
    // the file meanwhile. Other processes may write the same file (a start from
    // another session, two helpers of one user in two network namespaces), and
    // a log upload removes the lines it shipped under the same lock, so no line
    // is lost between them. A line is written whole or not at all (a full
    // disk); the first line written after a loss is preceded by one that says
    // how many were lost.
    //
    // Once it holds the lock, a writer whose file is no longer the one at the
    // path (another writer cut it, or it was removed) reopens the path (never
    // through a link: a link there leaves it writing where it was), so its
    // lines never go into a file no one reads.
    //
    // A line that would take the file past its cap first cuts it back to its
    // newest part (at most half the cap, whole lines) after a line that says
    // so. The cut file is a new one renamed over the path (owner-only) while
    // the lock is held, so the cut holds every line written before it, and a
    // log upload under way sees that the file it copied was replaced and does
    // not cut it again.
    void append(std::string_view line);

  private:
    LogFile(UniqueFd fd, std::shared_ptr<const OpenFolder> folder, std::string name,
            std::uint64_t cap)
        : fd_(std::move(fd)), folder_(std::move(folder)), name_(std::move(name)), cap_(cap) {}
    // Takes the exclusive lock on the file at the path, reopening it when the
    // open one was replaced; `size` gets the locked file's length. False when
    // the file system refuses locks (the line is written all the same).
    bool lockCurrent(std::uint64_t& size);
    void unlock();
    // Writes all of `text` at the end of a file `size` bytes long or, on
    // failure, takes back what was written.
    bool writeWhole(std::string_view text, std::uint64_t size);
    // Keeps the file, `size` bytes long, within the cap with `incoming` bytes
    // added; false when they cannot be written within it. `size` becomes the
    // length of the file then open. Called holding mutex_ and the lock.
    bool makeRoomFor(std::size_t incoming, std::uint64_t& size);
    // Replaces the file by its newest part; false when it cannot.
    bool cutToNewest(std::uint64_t size, std::uint64_t& kept);
    // Removes the cut files of writers that ended half-way through a cut;
    // called holding the lock, so no cut is under way.
    void removeUnfinishedCuts() const;

    UniqueFd fd_;  // guarded by mutex_: a cut replaces it
    // The folder and name the file is kept at; no folder for a file without a path.
    const std::shared_ptr<const OpenFolder> folder_;
    const std::string name_;
    const std::uint64_t cap_ = 0;
    std::size_t lost_ = 0;  // lines lost since the last line written; guarded by mutex_
    std::mutex mutex_;  // one writer per open file: the flock belongs to the file, not the thread
};

// The core's one logging entry: masks secrets in `message`, then writes one line
// to standard output and, once a store directory is set, to agent.log. Every
// control character but a final line feed shows as one '?' (shownText), so a
// peer's text goes in whole, as it came: never through logMessagef's "%s", where
// a NUL would end it. Thread-safe; synchronous.
void logMessage(int level, std::string_view message);
void logMessagef(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The user interface's log (app.log): same line format, "INFO: " prefix, and no
// standard-output copy. Writes nothing before initAppLogger. The message is
// masked and shown as logMessage shows it.
// Returns false when no app.log logger exists yet.
bool appLogMessage(int level, std::string_view message);

// Creates the standard-output set. Called once by the core's start-up.
void initLogger(int gate);
// Creates (or replaces) the agent.log set.
void initKestoLogger(int gate, std::shared_ptr<LogFile> file);
// Creates (or replaces) the app.log set.
void initAppLogger(int gate, std::shared_ptr<LogFile> file);
// Removes the two file sets again; for tests that set a store directory.
void resetFileLoggers();

// Replaces the value of every secret JSON member by eight asterisks. Works on
// indented and compact JSON, on nested objects and lists, and on JSON that is
// itself quoted inside a string; the rest of the text is left as it was.
// A key is matched by its name as a JSON decoder reads it (escapes undone), ignoring case.
std::string hideSecretField(std::string_view text);
// The names of the members whose values hideSecretField masks.
std::span<const std::string_view> secretKeyNames();

// "2020/03/03 21:05:09": the core's fixed local time, UTC+8, whatever the
// process's time zone says.
std::string formatLogTime(std::chrono::system_clock::time_point when);

// Fixed offset of the core's local time east of UTC.
inline constexpr std::chrono::hours kLocalUtcOffset{8};

}  // namespace mirel
