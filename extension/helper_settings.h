#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "mirel/base/open_folder.h"

namespace mirel::extension {

// Settings of the VelmoraTunnel program. The log directory is the helper's own,
// never the desktop program's: the two programs never share a log file.
struct helperSettings {
    // Where the helper's agent keeps agent.log. Empty: defaultLogDirectory().
    std::string logDirectory;
    // How long the helper waits for its start options on standard input.
    std::chrono::milliseconds optionsTimeout{30000};
    // How often the running helper looks at its device: a deleted tun device
    // does not always wake a waiting poll(2), so the wait is bounded.
    std::chrono::milliseconds deviceCheckInterval{500};
    // Name pattern of the tun device.
    std::string deviceName = "velmora%d";
    // Whether the tun device asks for checksum and segmentation offloads.
    bool tunOffloads = true;

    // From the command line (--log-dir DIR, --options-timeout SECONDS,
    // --device-name PATTERN, --tun-offloads on|off) over the environment (VELMORA_TUNNEL_LOG_DIR).
    // False with `error` set on an unknown or malformed argument, on a log
    // directory from the environment that is not absolute (as --log-dir), and
    // on a log directory (given or default) that holds a control character.
    bool parse(const std::vector<std::string>& args, std::string& error);
};

// /var/log/velmora-tunnel for root; otherwise $XDG_STATE_HOME/velmora-tunnel,
// or ~/.local/state/velmora-tunnel when XDG_STATE_HOME is unset or relative.
std::string defaultLogDirectory();

// What openOwnFolder found at a path.
struct ownFolder {
    std::shared_ptr<const OpenFolder> folder;  // open and owner-only; null on failure
    std::string why;                           // empty on success, else why, naming the folder
    // Something stands at the path that is not this user's to use: another
    // account's folder, a file, a link that leads nowhere, or a folder that
    // another account may change or reach through a link of its own.
    bool foreign = false;
};

// Creates `path` (mode 0700; missing parents 0700 too, made only inside a
// folder that stands and passes the judgment below as one on the way, and
// relative to it), judges the folder it names and opens it once: its files are then made relative
// to that descriptor, so no later rename of a folder on the way redirects them. The folder (reached
// through a link too) must be a directory of this user that no other account may write in (made
// owner-only it would be taken from them); every folder and link on the way is judged
// as the desktop program's lock folder is (whyOthersMayChangeTheWay, file_lock.h), from the user's
// home down, and for root from /var/log down. Only then is it made owner-only, through the
// descriptor. `foreign`: the helper does not start, as nothing of another
// account's may receive its files. Otherwise (nothing could be made there: no
// home, a full or read-only disk) no file can be written there either, and
// the helper runs without one.
// `judgeOnly`: judged as above, but nothing is made or narrowed (a run that
// writes no file there); a folder still missing is judged where it would be
// made, and passes with no folder open.
enum class folderUse { open, judgeOnly };
ownFolder openOwnFolder(const std::string& path, folderUse use = folderUse::open);

// openOwnFolder's answer alone: empty on success, else why; `foreign`, when
// given, as ownFolder::foreign.
std::string prepareLogDirectory(const std::string& path, bool* foreign = nullptr);

// The judgment of openOwnFolder for a folder that is made only later, where
// it is first used (folderUse::judgeOnly): nothing is made or changed.
// Empty when it passes, else why; `foreign` as ownFolder::foreign.
std::string judgeFolderToBeMade(const std::string& path, bool* foreign = nullptr);

}  // namespace mirel::extension
