#include "extension/helper_settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "mirel/base/file_lock.h"
#include "mirel/base/shown_text.h"
#include "mirel/base/unique_fd.h"
#include "platform/tunnel/peer_text.h"

namespace mirel::extension {

bool helperSettings::parse(const std::vector<std::string>& args, std::string& error) {
    bool logDirectoryGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Every option takes a value: an unknown one is named as unknown, alone or not.
        if (arg != "--log-dir" && arg != "--options-timeout" && arg != "--device-name" &&
            arg != "--tun-offloads") {
            error = "unknown argument " + arg;
            return false;
        }
        if (i + 1 >= args.size()) {
            error = "missing value after " + arg;
            return false;
        }
        const std::string& value = args[++i];
        if (arg == "--log-dir") {
            if (value.empty() || value.front() != '/') {
                error = "--log-dir needs an absolute path";
                return false;
            }
            logDirectory = value;
            logDirectoryGiven = true;
        } else if (arg == "--options-timeout") {
            double seconds = 0;
            const auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), seconds);
            // Written so that NaN, which from_chars reads from "nan", fails the range too.
            if (ec != std::errc() || end != value.data() + value.size() ||
                !(seconds > 0 && seconds <= 3600)) {
                error = "--options-timeout needs seconds between 0 and 3600";
                return false;
            }
            optionsTimeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
        } else if (arg == "--device-name") {
            // The desktop side refuses a "connected" on any other name: the device's
            // name, with the kernel's number in place of a "%d", must be one.
            std::string name = value;
            if (const auto number = name.find("%d"); number != std::string::npos)
                name.replace(number, 2, "0");
            if (value.size() >= 16 || !platform::isInterfaceName(name)) {
                error =
                    "--device-name needs an interface name (at most 15 letters, digits, '.', "
                    "'-' or '_'; \"%d\" for the kernel's number)";
                return false;
            }
            deviceName = value;
        } else if (arg == "--tun-offloads") {
            if (value != "on" && value != "off") {
                error = "--tun-offloads needs on or off";
                return false;
            }
            tunOffloads = value == "on";
        }
    }
    // The variable obeys the argument's rule: a relative folder would be taken
    // from wherever the helper happens to start, where no log can be opened.
    if (const char* env = std::getenv("VELMORA_TUNNEL_LOG_DIR");
        !logDirectoryGiven && env && *env) {
        if (env[0] != '/') {
            error = "VELMORA_TUNNEL_LOG_DIR needs an absolute path";
            return false;
        }
        logDirectory = env;
    }
    if (logDirectory.empty())
        logDirectory = defaultLogDirectory();
    // The core's own lines quote the folder as it is (one that cannot be
    // opened, say): a folder that a member names stays free of control
    // characters, else an escape or a line break in it reaches the log raw.
    if (const std::string shown = shownText(logDirectory); shown != logDirectory) {
        error = "the log directory \"" + shown +
                "\" holds control characters or bytes that are not UTF-8";
        return false;
    }
    return true;
}

std::string defaultLogDirectory() {
    if (::geteuid() == 0)
        return "/var/log/velmora-tunnel";
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/velmora-tunnel";
    std::string home;
    if (const char* env = std::getenv("HOME"); env && env[0] == '/')
        home = env;
    else if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir)
        home = pw->pw_dir;
    if (home.empty())
        home = "/tmp";
    return home + "/.local/state/velmora-tunnel";
}

namespace {

// Where the judgment of a folder of the helper's starts: the user's home, as
// the user database names it (as for the desktop program's lock folder); for
// root the system's log folder, whose owners (Ubuntu's group syslog) the
// administrator does not choose.
struct judgedFrom {
    std::string home;
    WayJudgment judgment;
};

judgedFrom judgmentStart() {
    if (::geteuid() == 0)
        return {"/var/log", {.homeIsTheSystems = true}};
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return {found->pw_dir, {}};
    const char* home = std::getenv("HOME");  // an account the database does not know
    return {home && home[0] == '/' ? home : "", {}};
}

ownFolder refused(std::string why, bool foreign) {
    return {nullptr, std::move(why), foreign};
}

std::string errnoText() {
    return std::strerror(errno);
}

// `path` without the slashes that end it ("/" stays one): with them lstat(2)
// follows a link at the end, so a link that leads nowhere would be taken for
// a folder still to be made.
std::string withoutEndSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The deepest folder of a path that stands already, and the names below it
// that are missing, the innermost first.
struct standingPart {
    std::string folder;
    std::vector<std::string> missing;
};

// What of `path` stands; the refusal where that cannot be told.
std::optional<ownFolder> findStanding(const std::string& path, standingPart& part) {
    part = {path, {}};
    struct stat st {};
    while (::lstat(part.folder.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return refused("cannot inspect " + part.folder + ": " + errnoText(), false);
        const std::size_t slash = part.folder.rfind('/');
        if (std::string name = part.folder.substr(slash + 1); !name.empty() && name != ".")
            part.missing.push_back(std::move(name));
        part.folder = slash == 0 ? std::string("/") : part.folder.substr(0, slash);
    }
    return std::nullopt;
}

// Whether what is missing of `path` may be made in `standing`: it and the way
// to it are judged as folders on the way. The refusal, else nothing.
std::optional<ownFolder> judgeWhereMade(const std::string& path, const std::string& standing,
                                        const judgedFrom& start) {
    WayJudgment judgment = start.judgment;
    judgment.endIsOnTheWay = true;
    if (const std::string why = whyOthersMayChangeTheWay(standing, start.home, judgment);
        !why.empty())
        return refused(path + " is not a folder that only this user may change: " + why, true);
    return std::nullopt;
}

// Makes what is missing of `path`, each folder 0700, inside the deepest folder
// that stands already, once that folder and the way to it are judged, and
// relative to it: root would otherwise make folders wherever a link of
// another account's on the way leads. Nothing when all of `path` stands or
// what was missing is made; else the refusal.
std::optional<ownFolder> makeMissingFolders(const std::string& path, const judgedFrom& start) {
    standingPart part;
    if (auto refusal = findStanding(path, part))
        return refusal;
    if (part.missing.empty())
        return std::nullopt;
    if (auto refusal = judgeWhereMade(path, part.folder, start))
        return refusal;
    // Nothing on the way is another account's to change: what is opened is
    // what was judged.
    const std::string& standing = part.folder;
    UniqueFd at(::open(standing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at)
        return refused("cannot open " + standing + ": " + errnoText(), false);
    std::string made = standing;
    for (auto name = part.missing.rbegin(); name != part.missing.rend(); ++name) {
        made = made == "/" ? "/" + *name : made + "/" + *name;
        const bool madeHere = ::mkdirat(at.get(), name->c_str(), 0700) == 0;
        if (!madeHere && errno != EEXIST)
            return refused("cannot create " + made + ": " + errnoText(), false);
        UniqueFd next(
            ::openat(at.get(), name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            // Something that is not a folder of ours came to stand there.
            const bool foreign = errno == ELOOP || errno == ENOTDIR;
            return refused("cannot open " + made + ": " + errnoText(), foreign);
        }
        // In a sticky folder another account may make the name first: nothing
        // is made inside a folder of theirs.
        struct stat st {};
        if (!madeHere && (::fstat(next.get(), &st) != 0 || st.st_uid != ::geteuid()))
            return refused(made + " belongs to another user", true);
        at = std::move(next);
    }
    return std::nullopt;
}

}  // namespace

ownFolder openOwnFolder(const std::string& given, folderUse use) {
    if (given.empty() || given.front() != '/')
        return refused("not an absolute path: " + given, false);
    const std::string path = withoutEndSlashes(given);
    const judgedFrom start = judgmentStart();
    if (use == folderUse::judgeOnly) {
        standingPart part;
        std::optional<ownFolder> refusal = findStanding(path, part);
        if (!refusal && !part.missing.empty())
            refusal = judgeWhereMade(path, part.folder, start);
        if (refusal || !part.missing.empty())
            return refusal ? std::move(*refusal) : ownFolder{};
    } else if (auto refusal = makeMissingFolders(path, start)) {
        return std::move(*refusal);
    }
    // The folder the files land in is judged: one reached through a link (a
    // home moved to another disk, the user's own link to a larger one) is
    // taken when it is the user's.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        // Something stands there (a link that leads nowhere yet): not ours to use.
        struct stat link {};
        return refused("cannot inspect " + path + ": " + std::strerror(error),
                       ::lstat(path.c_str(), &link) == 0);
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return refused(
            path + (S_ISDIR(st.st_mode) ? " belongs to another user" : " is not a directory"),
            true);
    // A folder of the user's that another account reaches it through (its
    // link, its folder on the way) is that account's to swap for another; one
    // that others may write in (/tmp, a folder of a shared group) is theirs
    // too, and made owner-only would be taken from them.
    if (const std::string open = whyOthersMayChange(path, start.home, start.judgment);
        !open.empty())
        return refused(path + " is not a folder that only this user may change: " + open, true);
    // Nothing on the way is another account's to change: the folder opened
    // is the one judged, which the checks below make sure of.
    auto folder = OpenFolder::open(path);
    struct stat opened {};
    if (!folder->isOpen())
        return refused("cannot open " + path + ": " + std::strerror(folder->error()), false);
    if (::fstat(folder->fd(), &opened) != 0 || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino)
        return refused(path + " changed while it was checked", true);
    if (use == folderUse::judgeOnly)
        return {std::move(folder), {}, false};
    if ((opened.st_mode & 077) != 0 && ::fchmod(folder->fd(), 0700) != 0)
        return refused("cannot make " + path + " private: " + std::strerror(errno), false);
    return {std::move(folder), {}, false};
}

std::string prepareLogDirectory(const std::string& path, bool* foreign) {
    ownFolder made = openOwnFolder(path);
    if (foreign)
        *foreign = made.foreign;
    return made.why;
}

std::string judgeFolderToBeMade(const std::string& path, bool* foreign) {
    ownFolder judged = openOwnFolder(path, folderUse::judgeOnly);
    if (foreign)
        *foreign = judged.foreign;
    return judged.why;
}

}  // namespace mirel::extension
